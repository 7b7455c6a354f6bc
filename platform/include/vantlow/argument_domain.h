/* Preferences for one run: the argument domain. A host fills it from its
 * command line (as "-key value" arguments override stored defaults on the
 * original platform), and CFPreferencesCopyAppValue, with the Boolean and
 * integer getters built on it, answers from it before the application's
 * file. It lives in memory only: CFPreferencesSetAppValue and
 * CFPreferencesAppSynchronize neither see nor write it, so a value given
 * for one run never reaches the disk, and a value a dialog saves still goes
 * to the file (the argument keeps winning for the rest of the run).
 *
 * The domain belongs to the process and applies to every application ID
 * the preferences accept (see CFPreferences.h). */
#ifndef VANTLOW_ARGUMENT_DOMAIN_H
#define VANTLOW_ARGUMENT_DOMAIN_H

#include <CoreFoundation/CFBase.h>

VP_EXTERN_C_BEGIN

/* Sets (retains) the value of key in the argument domain; a null value
 * removes the key, so the file's value shows again. False, with nothing
 * changed, when key is not a string, the value is not a property list, or
 * memory runs out. */
VP_EXPORT Boolean VPPreferencesSetArgumentValue(CFStringRef key,
                                                CFPropertyListRef value) VP_NOEXCEPT;

VP_EXTERN_C_END

#endif
