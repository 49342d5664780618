// run_touch: the command line, the combination of the time sources and the
// loop over the files.
#include "touch/run_touch.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/dynamic_twin.h"
#include "common/reporters.h"
#include "common/sigpipe_shield.h"
#include "common/version_banner.h"
#include "touch/timestamp_parsers.h"
#include "touch/touch_one_file.h"
#include "touch/touch_options.h"
#include "touch/usage_text.h"

namespace brn {

namespace {

// The usage text, through standard output's stream as every other text of
// the commands, so that it comes after what a host has buffered there.
int write_usage(const CommandContext* ctx) {
  print_message(ctx, 0, "%s", kTouchUsage);
  return 0;
}

int set_which_times(const CommandContext* ctx, const char* value, TouchOptions* options) {
  if (strcmp(value, "atime") == 0 || strcmp(value, "access") == 0) {
    options->times_to_change = access_only;
  } else if (strcmp(value, "mtime") == 0 || strcmp(value, "modify") == 0) {
    options->times_to_change = modification_only;
  } else {
    return error_plain(ctx, 2, "Unknown --time value: %s", value);
  }
  return 0;
}

// Applies an option that takes a value (letter A, d, r, T or t).
int apply_value(const CommandContext* ctx, char letter, const char* value, TouchOptions* options) {
  switch (letter) {
    case 'A':
      return parse_adjust(ctx, value, options);
    case 'd':
      return parse_date(ctx, value, options);
    case 'r':
      return read_reference_times(ctx, value, options);
    case 'T':
      return set_which_times(ctx, value, options);
    default:  // 't'
      return parse_touch_stamp(ctx, value, options);
  }
}

struct LongOption {
  const char* name;  // without the leading "--"; a trailing '=' matches as a prefix
  char letter;       // the short option it stands for; 0 for --help
};

// In the order the names are tried; --help and --version last.
// clang-format off
constexpr LongOption kLongOptions[] = {
    {"adjust", 'A'},
    {"adjust=", 'A'},
    {"no-create", 'c'},
    {"date", 'd'},
    {"date=", 'd'},
    {"no-dereference", 'h'},
    {"reference", 'r'},
    {"reference=", 'r'},
    {"time", 'T'},
    {"time=", 'T'},
    {"help", 0},
    {"version", 'V'},
};
// clang-format on

// Outcome of reading one argument: go on, or end the run with status.
constexpr int kContinue = -1;

// The command itself; run_touch shields it from SIGPIPE.
int touch_command(int argc, char** argv, const CommandContext* ctx) {
  TouchOptions options;
  options.files =
      static_cast<char**>(calloc(argc > 0 ? static_cast<size_t>(argc) : 1, sizeof(char*)));
  if (options.files == nullptr) return error_plain(ctx, 2, "calloc failed");

  struct timeval start;
  if (gettimeofday(&start, nullptr) != 0) {
    int status = error_plain(ctx, 2, "gettimeofday failed: %s", strerror(errno));
    free(options.files);
    return status;
  }
  options.new_times[0].tv_sec = start.tv_sec;
  options.new_times[0].tv_nsec = start.tv_usec * 1000L;
  options.new_times[1] = options.new_times[0];
  // The process's own environment, not envp: whether a library was
  // preloaded is a property of the process, also when a host embeds the
  // command.
  options.date_created_files = library_preloaded();

  int status = kContinue;
  int i = 1;
  while (status == kContinue && i < argc) {
    char* arg = argv[i++];
    if (arg[0] != '-') {
      options.files[options.file_count++] = arg;
      continue;
    }
    if (strcmp(arg, "--") == 0) {
      while (i < argc) options.files[options.file_count++] = argv[i++];
      break;
    }

    if (arg[1] == '-') {
      const char* name = arg + 2;
      const LongOption* match = nullptr;
      const char* value = nullptr;
      for (const LongOption& option : kLongOptions) {
        size_t length = strlen(option.name);
        if (option.name[length - 1] == '=') {
          if (strncmp(name, option.name, length) == 0) {
            match = &option;
            value = name + length;
            break;
          }
        } else if (strcmp(name, option.name) == 0) {
          match = &option;
          break;
        }
      }
      if (match == nullptr) {
        status = error_plain(ctx, 2, "Unknown option: --%s", name);
      } else if (match->letter == 0) {
        status = write_usage(ctx);
      } else if (match->letter == 'V') {
        status = print_version_banner(argc > 0 ? argv[0] : nullptr);
      } else if (match->letter == 'c') {
        options.create = false;
      } else if (match->letter == 'h') {
        options.dereference = false;
      } else {
        if (value == nullptr) {
          if (i >= argc) {
            status = error_plain(ctx, 2, "Option -%c requires a value", match->letter);
            break;
          }
          value = argv[i++];
        }
        int r = apply_value(ctx, match->letter, value, &options);
        if (r != 0) status = r;
      }
      continue;
    }

    if (arg[1] == '\0') {
      // A lone "-": an unknown option with an empty letter.
      status = error_plain(ctx, 2, "Unknown option: -%s (%s%s)", "", "", "");
      break;
    }
    for (const char* p = arg + 1; *p != '\0' && status == kContinue; ++p) {
      char letter = *p;
      switch (letter) {
        case 'a':
          options.times_to_change = access_only;
          break;
        case 'm':
          options.times_to_change = modification_only;
          break;
        case 'c':
          options.create = false;
          break;
        case 'h':
          options.dereference = false;
          break;
        case 'f':
          break;
        case 'V':
          status = print_version_banner(argc > 0 ? argv[0] : nullptr);
          break;
        case 'A':
        case 'd':
        case 'r':
        case 'T':
        case 't': {
          const char* value = p + 1;
          if (*value == '\0') {
            if (i >= argc) {
              status = error_plain(ctx, 2, "Option -%c requires a value", letter);
              break;
            }
            value = argv[i++];
          }
          int r = apply_value(ctx, letter, value, &options);
          if (r != 0) status = r;
          // The value used up the rest of the argument.
          p += strlen(p) - 1;
          break;
        }
        default:
          status = error_plain(ctx, 2, "Unknown option: -%c (%c%s)", letter, letter, p + 1);
          break;
      }
    }
  }

  if (status == kContinue) {
    // The time sources, combined after the whole command line was read.
    if (options.time_source == given && options.adjust_seconds != 0) {
      struct timespec* times = options.new_times;
      if (changes_access(&options)) {
        times[0].tv_sec = shifted(times[0].tv_sec, options.adjust_seconds);
      }
      if (changes_modification(&options)) {
        times[1].tv_sec = shifted(times[1].tv_sec, options.adjust_seconds);
      }
    } else if (options.time_source == now && options.file_count > 1) {
      bool is_stamp = false;
      int r = parse_legacy_stamp(ctx, options.files[0], &options, &is_stamp);
      if (r != 0) {
        status = r;
      } else if (is_stamp) {
        memmove(options.files, options.files + 1,
                static_cast<size_t>(options.file_count - 1) * sizeof(char*));
        options.files[--options.file_count] = nullptr;
      }
    }
  }
  if (status == kContinue && options.file_count == 0) {
    status = error_plain(ctx, 2, "No file specified");
  }
  if (status == kContinue) {
    status = 0;
    bool create_first = false;
    for (int f = 0; f < options.file_count; ++f) {
      int r = touch_one_file(ctx, &options, options.files[f], &create_first);
      if (r != 0 && status == 0) status = r;
    }
  }
  free(options.files);
  return status;
}

}  // namespace

}  // namespace brn

int run_touch(int argc, char** argv, char** envp, const CommandContext* ctx) {
  (void)envp;
  brn::SigpipeShield shield;
  brn::raise_sigpipe_shield(&shield);
  int status = brn::touch_command(argc, argv, ctx);
  brn::lower_sigpipe_shield(&shield);
  return status;
}
