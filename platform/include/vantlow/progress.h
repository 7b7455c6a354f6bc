/* The progress figure a host shows while a plug-in's call runs long: how
 * many items the File Manager has handed out through FSGetCatalogInfoBulk
 * since the process started. It costs one relaxed atomic addition per batch
 * and may be read at any time, from any thread; a host takes the difference
 * between two readings for "items so far" in one call. Items listed ahead of
 * a walk but not yet handed out do not count. */
#ifndef VANTLOW_PROGRESS_H
#define VANTLOW_PROGRESS_H

#include <Carbon/MacTypes.h>

VP_EXTERN_C_BEGIN

VP_EXPORT UInt64 VPFilesItemsListed(void) VP_NOEXCEPT;

VP_EXTERN_C_END

#endif
