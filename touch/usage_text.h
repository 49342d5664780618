// The usage text that --help writes, exactly 1075 bytes.
#ifndef BRN_TOUCH_USAGE_TEXT_H
#define BRN_TOUCH_USAGE_TEXT_H

#include <cstddef>

namespace brn {

// Joins adjacent literals into one compile-time array, derives its length from the array's own
// size and checks that at build time, so a change in the text's length must be matched in the
// assertion below.
inline constexpr char kTouchUsage[] =
    "Usage: brn_touch [options] [MMDDhhmm[YY]] <file1> [.. [fileN]]\n"
    "\n"
    "Options:\n"
    "  -A [-][[hh]mm]SS, --adjust=[-][[hh]mm]SS\n"
    "    Adjust timestamps by given delta.\n"
    "  -a, --time=atime, --time=access\n"
    "    Only change the accessed timestamp.\n"
    "  -c, --no-create\n"
    "    Ignore missing files and don't create them. (default create empty file)\n"
    "  -d YYYY-MM-DDThh:mm:SS[.frac][tz], --date=YYYY-MM-DDThh:mm:SS[.frac][tz]\n"
    "    Set the timestamps to the given one.\n"
    "  -f\n"
    "    Ignored for compatbility reasons.\n"
    "  -h, --no-dereference\n"
    "    Don't follow links, touch links. (Not applicable to -r.)\n"
    "  -m, --time=mtime, --time=modify\n"
    "    Only changed the modified timestamp.\n"
    "  -r <file>, --reference=<file>\n"
    "    Take the timestamps from <file>.\n"
    "  -t [[CC]YY]MMDDhhmm[.SS]\n"
    "    Set the timestamps to the given one.\n"
    "\n"
    "Note. For compatibility reasons the first file can be taken to be a 8 or 10\n"
    "      character long timestamp if it matches the given pattern and none of\n"
    "      the -A, -d, --date, -r, --reference, or -t options are given.  So, use\n"
    "      absolute or relative paths when specifying more than one file.\n";

// sizeof also counts the NUL that ends the literal, 1076 in all, so one is taken off; this needs
// kTouchUsage to stay an array, as a pointer would give its own size.
inline constexpr size_t kTouchUsageLength = sizeof kTouchUsage - 1;
// Adding or dropping even one space stops the build until this number follows; a rewording of
// equal length passes.
static_assert(kTouchUsageLength == 1075, "the usage text is 1075 bytes");

}  // namespace brn

#endif
