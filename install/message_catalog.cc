// Reading GNU message catalogues (.mo files) without the C library's
// gettext, which may load character-set converters as shared objects.
#include "install/message_catalog.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brn {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr uint32_t kSwappedMagic = 0xde120495;
// Far above any real catalogue of the C library (about 150 KiB).
constexpr off_t kMaxCatalogSize = 16 * 1024 * 1024;

// A catalogue mapped into memory.
struct Catalog {
  const unsigned char* data;
  size_t size;
  bool swapped;
  uint32_t count;
  uint32_t originals;
  uint32_t translations;
};

uint32_t word_at(const Catalog& catalog, size_t offset) {
  uint32_t value;
  memcpy(&value, catalog.data + offset, sizeof value);
  return catalog.swapped ? __builtin_bswap32(value) : value;
}

// String i of the table at table_offset; null when the entry points outside
// the file or the string is not NUL-terminated where its length says.
const char* string_at(const Catalog& catalog, uint32_t table_offset, uint32_t i) {
  size_t entry = static_cast<size_t>(table_offset) + static_cast<size_t>(i) * 8;
  if (entry + 8 > catalog.size) return nullptr;
  size_t length = word_at(catalog, entry);
  size_t offset = word_at(catalog, entry + 4);
  if (offset >= catalog.size || length >= catalog.size - offset) return nullptr;
  if (catalog.data[offset + length] != '\0') return nullptr;
  return reinterpret_cast<const char*>(catalog.data + offset);
}

bool open_catalog(const char* path, Catalog* catalog) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 28 &&
                st.st_size <= kMaxCatalogSize;
  void* map = usable ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  catalog->data = static_cast<const unsigned char*>(map);
  catalog->size = static_cast<size_t>(st.st_size);
  uint32_t magic;
  memcpy(&magic, catalog->data, sizeof magic);
  catalog->swapped = magic == kSwappedMagic;
  if (magic == kMagic || magic == kSwappedMagic) {
    catalog->count = word_at(*catalog, 8);
    catalog->originals = word_at(*catalog, 12);
    catalog->translations = word_at(*catalog, 16);
    return true;
  }
  munmap(map, catalog->size);
  return false;
}

void close_catalog(Catalog* catalog) {
  munmap(const_cast<unsigned char*>(catalog->data), catalog->size);
}

// The translation of msgid: the originals are sorted, so a binary search.
const char* lookup(const Catalog& catalog, const char* msgid) {
  uint32_t low = 0;
  uint32_t high = catalog.count;
  while (low < high) {
    uint32_t middle = low + (high - low) / 2;
    const char* original = string_at(catalog, catalog.originals, middle);
    if (original == nullptr) return nullptr;
    int order = strcmp(msgid, original);
    if (order == 0) return string_at(catalog, catalog.translations, middle);
    if (order < 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

// ASCII classes: in a library the locale is the host's, and a Turkish one
// would fold 'I' to a dotless i.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A character-set name in the C library's normal form: letters in lower
// case and digits, nothing else, "iso" before a name of digits only.
void normalize_codeset(const char* name, size_t length, char* out, size_t size) {
  size_t used = 0;
  bool digits_only = true;
  for (size_t i = 0; i < length; ++i) {
    if (is_ascii_letter(name[i])) digits_only = false;
  }
  if (digits_only && size > 3) {
    memcpy(out, "iso", 3);
    used = 3;
  }
  for (size_t i = 0; i < length && used + 1 < size; ++i) {
    char c = name[i];
    if (is_ascii_letter(c) || is_ascii_digit(c)) out[used++] = ascii_lower(c);
  }
  out[used] = '\0';
}

// The character set the catalogue's header names (", charset=NAME").
bool catalog_codeset(const Catalog& catalog, char* out, size_t size) {
  const char* header = lookup(catalog, "");
  if (header == nullptr) return false;
  const char* charset = strstr(header, "charset=");
  if (charset == nullptr) return false;
  charset += strlen("charset=");
  size_t length = strcspn(charset, " \t\n;");
  normalize_codeset(charset, length, out, size);
  return true;
}

bool is_ascii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

// The conversions of a printf format: for argument i (from 0) its length
// modifiers and conversion letter, in signature[i].  False for a format this
// check does not follow ('*' widths, positions mixed with plain
// conversions, more than kMaxArguments arguments).
constexpr int kMaxArguments = 8;
struct Signature {
  char conversion[kMaxArguments][4];
  int count;
};

bool signature_of(const char* format, Signature* signature) {
  memset(signature, 0, sizeof *signature);
  int next = 0;
  bool positional = false;
  bool plain = false;
  for (const char* p = strchr(format, '%'); p != nullptr; p = strchr(p, '%')) {
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    int argument = next;
    const char* digits = p;
    int number = 0;
    while (*p >= '0' && *p <= '9' && number < 100) number = number * 10 + (*p++ - '0');
    if (*p == '$' && p > digits) {
      positional = true;
      argument = number - 1;
      ++p;
    } else {
      plain = true;
      p = digits;
      ++next;
    }
    if (argument < 0 || argument >= kMaxArguments || (positional && plain)) return false;
    while (*p != '\0' && strchr("#0- +'I", *p) != nullptr) ++p;
    while ((*p >= '0' && *p <= '9') || *p == '.') ++p;
    if (*p == '*') return false;
    char conversion[4] = "";
    size_t used = 0;
    while (*p != '\0' && strchr("hlLqjzt", *p) != nullptr && used < 2) conversion[used++] = *p++;
    if (*p == '\0' || strchr("diouxXeEfFgGaAcsp", *p) == nullptr) return false;
    conversion[used] = *p;
    // An argument used twice must be read the same way both times.
    char* slot = signature->conversion[argument];
    if (slot[0] != '\0' && strcmp(slot, conversion) != 0) return false;
    memcpy(slot, conversion, sizeof conversion);
    if (argument + 1 > signature->count) signature->count = argument + 1;
  }
  for (int i = 0; i < signature->count; ++i) {
    if (signature->conversion[i][0] == '\0') return false;
  }
  return true;
}

bool same_arguments(const char* msgid, const char* translation) {
  Signature expected;
  Signature got;
  return signature_of(msgid, &expected) && signature_of(translation, &got) &&
         memcmp(&expected, &got, sizeof expected) == 0;
}

// The parts of a language name "language[_territory][.codeset][@modifier]".
struct LanguageName {
  const char* language;
  size_t language_length;
  const char* territory;  // with its '_', or empty
  size_t territory_length;
  const char* codeset;  // with its '.', or empty
  size_t codeset_length;
  const char* modifier;  // with its '@', or empty
  size_t modifier_length;
};

LanguageName split_language(const char* name, size_t length) {
  LanguageName parts = {name, 0, "", 0, "", 0, "", 0};
  const char* end = name + length;
  const char* at = static_cast<const char*>(memchr(name, '@', length));
  if (at != nullptr) {
    parts.modifier = at;
    parts.modifier_length = static_cast<size_t>(end - at);
    end = at;
  }
  const char* dot = static_cast<const char*>(memchr(name, '.', static_cast<size_t>(end - name)));
  if (dot != nullptr) {
    parts.codeset = dot;
    parts.codeset_length = static_cast<size_t>(end - dot);
    end = dot;
  }
  const char* underscore =
      static_cast<const char*>(memchr(name, '_', static_cast<size_t>(end - name)));
  if (underscore != nullptr) {
    parts.territory = underscore;
    parts.territory_length = static_cast<size_t>(end - underscore);
    end = underscore;
  }
  parts.language_length = static_cast<size_t>(end - name);
  return parts;
}

// The parts a variant of a name keeps.
constexpr unsigned kNormalizedCodeset = 1;
constexpr unsigned kCodeset = 2;
constexpr unsigned kTerritory = 4;
constexpr unsigned kModifier = 8;

// Looks for msgid in the catalogues of one language, trying its variants
// from the most to the least specific as the C library does.  1: translated
// into out, 0: no catalogue has it, -1: a translation that cannot be used.
int translate_for(const char* directory, const char* name, size_t length, const char* codeset,
                  const char* msgid, char* out, size_t size) {
  LanguageName parts = split_language(name, length);
  if (parts.language_length == 0) return 0;
  char normalized[64] = "";
  if (parts.codeset_length > 1) {
    normalize_codeset(parts.codeset + 1, parts.codeset_length - 1, normalized, sizeof normalized);
  }
  unsigned present = (parts.territory_length > 0 ? kTerritory : 0u) |
                     (parts.codeset_length > 0 ? kCodeset : 0u) |
                     (normalized[0] != '\0' ? kNormalizedCodeset : 0u) |
                     (parts.modifier_length > 0 ? kModifier : 0u);
  for (int mask = static_cast<int>(present); mask >= 0; --mask) {
    unsigned m = static_cast<unsigned>(mask);
    if ((m & ~present) != 0 || ((m & kCodeset) && (m & kNormalizedCodeset))) continue;
    char path[4096];
    int n =
        snprintf(path, sizeof path, "%s/%.*s%.*s%s%.*s%.*s%.*s/LC_MESSAGES/libc.mo", directory,
                 static_cast<int>(parts.language_length), parts.language,
                 (m & kTerritory) ? static_cast<int>(parts.territory_length) : 0, parts.territory,
                 (m & kNormalizedCodeset) ? "." : "",
                 (m & kNormalizedCodeset) ? static_cast<int>(strlen(normalized)) : 0, normalized,
                 (m & kCodeset) ? static_cast<int>(parts.codeset_length) : 0, parts.codeset,
                 (m & kModifier) ? static_cast<int>(parts.modifier_length) : 0, parts.modifier);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    Catalog catalog;
    if (!open_catalog(path, &catalog)) continue;
    int result = 0;
    const char* translation = lookup(catalog, msgid);
    if (translation != nullptr && translation[0] != '\0') {
      char catalog_set[64];
      char shown_set[64];
      normalize_codeset(codeset, strlen(codeset), shown_set, sizeof shown_set);
      bool shown =
          is_ascii(translation) || (catalog_codeset(catalog, catalog_set, sizeof catalog_set) &&
                                    strcmp(catalog_set, shown_set) == 0);
      size_t translation_length = strlen(translation);
      if (shown && translation_length < size && same_arguments(msgid, translation)) {
        memcpy(out, translation, translation_length + 1);
        result = 1;
      } else {
        result = -1;
      }
    }
    close_catalog(&catalog);
    // A message missing from one catalogue is looked for in the less
    // specific ones, as in the C library.
    if (result != 0) return result;
  }
  return 0;
}

// The value of the first of the variables that is set and not empty.
const char* first_set(const char* const* names) {
  for (; *names != nullptr; ++names) {
    const char* value = getenv(*names);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

}  // namespace

const char* find_libc_translation(const char* directory, const char* languages, const char* codeset,
                                  const char* msgid, char* out, size_t size) {
  if (msgid[0] == '\0' || size == 0) return msgid;
  const char* p = languages;
  while (*p != '\0') {
    size_t length = strcspn(p, ":");
    // A name that would lead out of the catalogue directory is no language.
    bool usable = length > 0 && p[0] != '.' && memchr(p, '/', length) == nullptr;
    if (usable) {
      int result = translate_for(directory, p, length, codeset, msgid, out, size);
      if (result > 0) return out;
      if (result < 0) return msgid;
    }
    p += length;
    if (*p == ':') ++p;
  }
  return msgid;
}

const char* translate_libc_message(const char* msgid, char* out, size_t size) {
  static const char* const kMessagesLocale[] = {"LC_ALL", "LC_MESSAGES", "LANG", nullptr};
  const char* locale_name = first_set(kMessagesLocale);
  if (locale_name == nullptr || strcmp(locale_name, "C") == 0 ||
      strcmp(locale_name, "POSIX") == 0) {
    return msgid;
  }
  // The locale must exist, as for the C library; its character set is the
  // one the message is shown in.  Loading it reads locale files only.
  int saved_errno = errno;
  locale_t locale = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "", locale_t{});
  if (locale == locale_t{}) {
    errno = saved_errno;
    return msgid;
  }
  // Read as the thread's locale: in a static program nl_langinfo_l gives
  // the "C" locale's character set for any locale.
  char codeset[64];
  locale_t previous = uselocale(locale);
  snprintf(codeset, sizeof codeset, "%s", nl_langinfo(CODESET));
  uselocale(previous);
  freelocale(locale);
  static const char* const kLanguage[] = {"LANGUAGE", nullptr};
  const char* languages = first_set(kLanguage);
  const char* result = find_libc_translation(kMessageCatalogDirectory,
                                             languages != nullptr ? languages : locale_name,
                                             codeset, msgid, out, size);
  errno = saved_errno;
  return result;
}

}  // namespace brn
