// The size accumulation: measures a selection of files and folders into a
// MyFileSizeData. It walks every selected item and, depth first, every
// folder below it; counts files, folders, invisible ones and folders it may
// not read; and adds up the data and resource forks of every file, each as
// the allocated (physical) and the logical size. The walk runs under a time
// limit and stops when the user holds Command-period or Escape; whatever
// was added before a stop stays in the record as a lower bound.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "file_size_data.h"

// Measures refs, an array of FSRef data (only read: the same array can be
// measured again), into data. An item selected together with a folder that
// holds it is counted once. limit is the time the walk may take, in ticks
// of 1/60 s from the end of that exclusion; -1 means no limit (any other
// negative value acts as a very large one). Time and keys are tested on
// entry to each folder level, never between the items of one level.
//
// Results and what they leave in data:
// - noErr: the figures are exact.
// - paramErr for a null argument: nothing changed.
// - an error of making the iterator over refs or of the exclusion
//   (memFullErr, paramErr, kMyNilPointerErr): the previous figures
//   untouched.
// - userCanceledErr: the limit passed or a cancel key was held; the partial
//   figures stay.
// - an error listing a folder (memFullErr, ioErr, ...) or reading a file's
//   sizes: the walk ends there, one log line names the item and the
//   reason, and the partial figures stay.
// A folder without read and search access is no error: it is counted in
// folderCount and unscannableFolderCount, its path is logged after
// "Permission denied", and it is not entered. So is a folder whose listing
// the kernel refuses for want of permission (EACCES or EPERM when it is
// opened or read) although its access byte allowed it. Nor is an item that
// went away after its folder was listed (fnfErr, which includes a folder
// that is no longer a folder): a file gone is not counted, a folder gone
// stays counted as listed but is neither entered nor unscannable, and the
// walk goes on.
//
// The four sums saturate: one that would pass 2^64 - 1 stays there (see
// FileSizesSaturated).
OSStatus CalculateFileSizeForTarget(CFArrayRef refs, MyFileSizeData *data, SInt32 limit);

// a + b, or 2^64 - 1 when the sum does not fit: a total that would wrap
// stays at its ceiling, a lower bound, instead of starting again from a
// small figure.
UInt64 AddFileSizesSaturating(UInt64 a, UInt64 b);

// Whether a sum reached its ceiling of 2^64 - 1: one of the four totals,
// or the total of the data and resource forks that the total line shows.
// The figures are then a lower bound even after a walk that ended with
// noErr. False for null.
Boolean FileSizesSaturated(const MyFileSizeData *data);

// Sets the five counts and the four sums to zero; complete, lazyCalc,
// limitTicks and targetRefs stay as they are. Null is ignored.
void ClearFileSizes(MyFileSizeData *data);
