/* Test hooks of the File Manager: how many folders are interned, how many
 * folder descriptors are held open, and control over that bounded cache, so
 * tests can show that memory grows with folders and not with files, and that
 * a folder whose descriptor was dropped is found again (or reported gone).
 * Production code never calls these. */
#ifndef VANTLOW_FILES_TESTING_H
#define VANTLOW_FILES_TESTING_H

#include <Carbon/MacTypes.h>
#include <CoreFoundation/CFBase.h>

VP_EXTERN_C_BEGIN

/* Folders interned since the process started (the root included). */
VP_EXPORT long VPFilesNodeCount(void) VP_NOEXCEPT;
/* Long names kept for references whose name does not fit inline: those
 * FSRef data or an open iterator holds, and those still in their grace
 * period (the last 1024 given up). */
VP_EXPORT long VPFilesSpilledNameCount(void) VP_NOEXCEPT;
/* Ends every grace period now: the long names nothing holds are given back,
 * and references to them read as items that cannot be found. */
VP_EXPORT void VPFilesForgetUnheldNames(void) VP_NOEXCEPT;
/* Folder descriptors held open by the cache now. */
VP_EXPORT long VPFilesOpenDescriptorCount(void) VP_NOEXCEPT;
/* Sets the most descriptors the cache may hold (at least 2), in place of
 * its share of the descriptor budget, and closes the least recently used
 * ones beyond it; 0 goes back to the share. Returns the previous setting
 * (0 when there was none). */
VP_EXPORT long VPFilesSetDescriptorCapacity(long capacity) VP_NOEXCEPT;
/* The most descriptors the cache holds now. */
VP_EXPORT long VPFilesDescriptorCapacity(void) VP_NOEXCEPT;
/* Reads RLIMIT_NOFILE again and sizes the File Manager's descriptor budget
 * from it (half the soft limit, from 2 to 256), as on first use. Returns the
 * budget. */
VP_EXPORT long VPFilesDescriptorBudgetFromLimit(void) VP_NOEXCEPT;
/* Closes every cached folder descriptor: the next use of each folder reopens
 * it through its parents and checks that it is still the same folder. */
VP_EXPORT void VPFilesDropDescriptors(void) VP_NOEXCEPT;

/* The metadata read-ahead. mode -1: it decides by itself (the default:
 * VANTLOW_READAHEAD and a free processor); 0: off; 1: on whatever the load,
 * with two workers. With wait, the File Manager waits (up to a second) for
 * an answer the pool is working on instead of asking the kernel itself, so
 * that a test sees the pool's answers. Stops the pool and clears the count
 * of answers. */
VP_EXPORT void VPFilesSetReadAhead(int mode, Boolean wait) VP_NOEXCEPT;
/* What the read-ahead holds now (folders prepared or to prepare, bytes of
 * their listings and answers, descriptors open) and how many answers the
 * File Manager took from it since VPFilesSetReadAhead. Null pointers are
 * skipped. */
VP_EXPORT void VPFilesReadAheadState(long *records, long *bytes, long *descriptors,
                                     long *answers) VP_NOEXCEPT;

/* The parsers of the untrusted files the File Manager reads, run on bytes in
 * memory (for fuzzing and for tests of hostile input). */

/* Reads bytes as the AppleDouble file "._x" beside an item: true, with
 * *rsrcLength the resource fork's length, when they hold a well-formed
 * header and resource-fork entry; false (and *rsrcLength untouched) for
 * anything else. */
VP_EXPORT Boolean VPAppleDoubleParseForTesting(const UInt8 *bytes, CFIndex length,
                                               UInt64 *rsrcLength /* OUT */) VP_NOEXCEPT;

/* Reads bytes as a folder's ".hidden" file, under the same size limit:
 * the set of names it hides, as CFStrings through the file-name mapping
 * (each added after the folder's lookup has found it, so the set is what
 * lookups hide). Create rule; an empty set when it hides nothing; null for
 * bad arguments or when memory runs out. */
VP_EXPORT CFSetRef VPHiddenNamesCreateFromDataForTesting(const UInt8 *bytes,
                                                         CFIndex length) VP_NOEXCEPT;

VP_EXTERN_C_END

#endif
