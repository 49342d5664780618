// The error number reported for a file that is not of the required type.
#ifndef BRN_INSTALL_FILE_TYPE_ERROR_H
#define BRN_INSTALL_FILE_TYPE_ERROR_H

#include <cerrno>

// Linux has no "inappropriate file type or format" number; EMEDIUMTYPE's text
// ("Wrong medium type") is the one that says the object is of the wrong type
// without pointing the user at something else.
#ifdef EFTYPE
constexpr int kWrongFileType = EFTYPE;
#else
constexpr int kWrongFileType = EMEDIUMTYPE;
#endif

#endif
