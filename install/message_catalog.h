// The C library's translations of the option parser's messages, read from
// its message catalogues (libc.mo) by this program itself.
//
// The C library's own lookup converts a translation to the locale's
// character set through its converter modules, which a static program can
// only get by loading shared objects at run time.  This reader loads
// nothing: it uses a translation only when the catalogue's character set is
// the locale's, or the translation is plain ASCII, and otherwise keeps the
// untranslated text.
#ifndef BRN_INSTALL_MESSAGE_CATALOG_H
#define BRN_INSTALL_MESSAGE_CATALOG_H

#include <cstddef>

namespace brn {

// Where the C library's catalogues are installed.
inline constexpr const char* kMessageCatalogDirectory = "/usr/share/locale";

// The translation of the printf format msgid for the language the process
// environment asks for (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG, as the C
// library reads them), copied into out; msgid itself when there is none,
// when the locale is "C" or "POSIX" or does not exist, when the translation
// cannot be shown in the locale's character set, does not fit in size
// bytes, or does not take the same arguments as msgid.
const char* translate_libc_message(const char* msgid, char* out, size_t size)
    __attribute__((format_arg(1)));

// The lookup itself: languages is a list of language names separated by
// ':' (each "language[_territory][.codeset][@modifier]"), codeset the
// character set the text is shown in.  Catalogues are read from
// directory/<name>/LC_MESSAGES/libc.mo.  Returns out or msgid as above.
const char* find_libc_translation(const char* directory, const char* languages, const char* codeset,
                                  const char* msgid, char* out, size_t size)
    __attribute__((format_arg(4)));

}  // namespace brn

#endif
