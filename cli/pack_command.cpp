// vpatch pack: makes a patch from member files, for the people who build patches.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/member_list.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "cli/utf8_path.h"
#include "core/format/archive_format.h"
#include "core/format/patch_writer.h"
#include "core/platform/file_handle.h"
#include "core/platform/file_system.h"
#include "core/text/cp936.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "pack";

struct PackOptions {
  std::string out;
  std::vector<std::string> entries;
  std::string list;
  bool force = false;   // an existing file that is none of the inputs may be replaced
  bool strict = false;  // the names' warnings refuse the pack
};

// One entry as given, before its file is read.
struct MemberArg {
  std::string where;  // "entry 2" or "list.txt line 5", for messages
  Text name;          // code page 936
  std::string file;   // in the platform's path encoding
  int32_t valueA = 0;
  int32_t valueB = 0;
};

// A decimal integer: signed 32-bit, or up to 4294967295 taken as its unsigned 32 bits.
std::optional<int32_t> parseValue(const std::string& text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  if (i == text.size() || text.size() - i > 10) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// An entry given as an argument is the command line's: its faults are usage errors.
enum class Given { Argument, ListLine };

void printEntryError(Given from, const std::string& message) {
  if (from == Given::Argument)
    printUsageError(kCommand, message);
  else
    printError(kCommand, message);
}

bool setValues(MemberArg& given, const std::string& a, const std::string& b, Given from) {
  for (const auto& [text, out] : {std::pair{&a, &given.valueA}, std::pair{&b, &given.valueB}}) {
    const auto v = parseValue(*text);
    if (!v) {
      printEntryError(from, given.where + ": \"" + *text +
                                "\" is not a 32-bit integer (-2147483648 to 4294967295)");
      return false;
    }
    *out = *v;
  }
  return true;
}

// NAME=FILE:A:B, split at the first "=" and the last two ":" (so FILE may hold ":").
// Neither byte can be the second byte of a code page 936 character, so splitting the
// raw argument is safe in either encoding.
std::optional<MemberArg> parseArgument(const std::string& arg, size_t index) {
  MemberArg given;
  given.where = "entry " + std::to_string(index + 1);
  const size_t eq = arg.find('=');
  const size_t colonB = arg.rfind(':');
  const size_t colonA =
      colonB == std::string::npos || colonB == 0 ? std::string::npos : arg.rfind(':', colonB - 1);
  if (eq == std::string::npos || colonA == std::string::npos || colonA <= eq + 1) {
    printUsageError(kCommand, given.where + ": \"" + arg + "\" is not NAME=FILE:A:B");
    return std::nullopt;
  }
  if (!fromArgument(arg.substr(0, eq), &given.name)) {
    printUsageError(kCommand, given.where + ": the name \"" + arg.substr(0, eq) +
                                  "\" cannot be written in code page 936");
    return std::nullopt;
  }
  given.file = arg.substr(eq + 1, colonA - eq - 1);
  if (!setValues(given, arg.substr(colonA + 1, colonB - colonA - 1), arg.substr(colonB + 1),
                 Given::Argument))
    return std::nullopt;
  return given;
}

// One line of a member list (cli/member_list.h).
std::optional<MemberArg> parseListLine(const std::string& line, const std::string& where) {
  MemberArg given;
  given.where = where;
  const std::optional<MemberListFields> fields = memberListFields(line);
  if (!fields) {
    printError(kCommand, where + ": expected name|file|valueA|valueB");
    return std::nullopt;
  }
  // List files are UTF-8 on every platform; the names become code page 936.
  auto name = utf8ToCp936(fields->name);
  if (!name) {
    printError(kCommand, where + ": the name is not UTF-8 or cannot be written in code page 936");
    return std::nullopt;
  }
  given.name = std::move(*name);
  auto file = localPathFromUtf8(fields->file);
  if (!file) {
    printError(kCommand, where + ": the file name is not UTF-8 or cannot be used here");
    return std::nullopt;
  }
  given.file = std::move(*file);
  if (!setValues(given, fields->valueA, fields->valueB, Given::ListLine)) return std::nullopt;
  return given;
}

// The size of a member's file; its bytes are read only while the patch is written.
// nullopt when it does not open, its size cannot be had or is too large.
std::optional<int64_t> memberSize(const std::string& path, std::string* why) {
  FileHandle file = openFile(path, OpenMode::ReadOnly);
  const int64_t length = file.length();
  if (length < 0) {
    *why = fileReason(path, file.failure());
    return std::nullopt;
  }
  if (length > kMaxPayloadLength) {
    *why = path + ": larger than a patch can carry (2 GiB)";
    return std::nullopt;
  }
  return length;
}

bool readList(const std::string& path, std::vector<MemberArg>* givenMembers) {
  WholeFile list = readWholeFile(path, kMaxPayloadLength, platformFileSystem());
  if (!list.bytes) {
    // Past the limit is TooLarge without a system code; any other failure is the system's.
    const bool tooLarge =
        list.failure.kind == FailureKind::TooLarge && list.failure.systemCode == 0;
    printError(kCommand, tooLarge ? path + ": larger than a patch can carry (2 GiB)"
                                  : fileReason(path, list.failure));
    return false;
  }
  for (const MemberListLine& line : memberListLines(std::move(*list.bytes))) {
    auto given = parseListLine(line.text, path + " line " + std::to_string(line.number));
    if (!given) return false;
    givenMembers->push_back(std::move(*given));
  }
  return true;
}

const char* faultText(NameFault fault) {
  switch (fault) {
    case NameFault::Separator:
      return "holds \"|\", which separates the manifest's fields";
    case NameFault::LineBreak:
      return "holds CR LF, which ends a manifest line";
    case NameFault::ZeroByte:
      return "holds a zero byte, which ends the manifest";
    case NameFault::EndMark:
      return "holds the byte 0x1A, which ends the manifest";
    case NameFault::CutCharacter:
      return "ends in the first byte of a double-byte character";
    case NameFault::None:
      break;
  }
  return "is valid";
}

// Gathering: the entries as given, from the arguments or from the list file, in order.
std::optional<std::vector<MemberArg>> gatherMembers(const PackOptions& options) {
  std::vector<MemberArg> givenMembers;
  if (!options.list.empty()) {
    if (!readList(options.list, &givenMembers)) return std::nullopt;
  } else {
    for (size_t i = 0; i < options.entries.size(); ++i) {
      auto given = parseArgument(options.entries[i], i);
      if (!given) return std::nullopt;
      givenMembers.push_back(std::move(*given));
    }
  }
  if (givenMembers.empty()) {
    printUsageError(kCommand, "no entries given");
    return std::nullopt;
  }
  return givenMembers;
}

// Checking: every name before any file is read, so a bad one costs nothing. An empty name
// is refused too: the format could carry it, but it would rewrite an empty-named record
// (what a damaged index holds), never a member anyone meant; and so is one longer than a
// record's name field, which no record can hold.
bool checkNames(const std::vector<MemberArg>& givenMembers) {
  for (const MemberArg& given : givenMembers) {
    if (static_cast<int64_t>(given.name.size()) > kNameSize) {
      printError(kCommand, given.where + ": the name is " + std::to_string(given.name.size()) +
                               " bytes in code page 936, longer than the " +
                               std::to_string(kNameSize) +
                               " a record's name holds; no patch written");
      return false;
    }
    const NameFault fault = manifestNameFault(given.name);
    const char* why = given.name.empty()         ? "is empty"
                      : fault != NameFault::None ? faultText(fault)
                                                 : nullptr;
    if (why) {
      printError(kCommand, given.where + ": the name \"" + displayName(given.name) + "\" " + why +
                               "; no patch written");
      return false;
    }
  }
  return true;
}

// Names a patch can carry that no record of the archive is likely to have (its names use
// "\" and are compared byte for byte, spaces too), and names given twice, of which the
// install only ever uses the first. Each doubt is one line, its entry named.
std::vector<std::string> doubtfulNames(const std::vector<MemberArg>& givenMembers) {
  std::vector<std::string> doubts;
  for (size_t j = 0; j < givenMembers.size(); ++j) {
    const MemberArg& given = givenMembers[j];
    const std::string quoted = "the name \"" + displayName(given.name) + "\"";
    // Neither "/" nor a space can be the second byte of a double-byte character.
    if (given.name.find('/') != Text::npos)
      doubts.push_back(given.where + ": " + quoted +
                       " holds \"/\"; the archive's names use \"\\\"");
    const bool leading = given.name.front() == ' ';
    const bool trailing = given.name.back() == ' ';
    if (leading || trailing)
      doubts.push_back(given.where + ": " + quoted +
                       (leading && trailing ? " begins and ends"
                        : leading           ? " begins"
                                            : " ends") +
                       " with a space, which the install compares too");
    for (size_t k = 0; k < j; ++k) {
      if (givenMembers[k].name != given.name) continue;
      doubts.push_back(given.where + ": " + quoted + " repeats " + givenMembers[k].where +
                       "'s; the install uses only the first");
      break;
    }
  }
  return doubts;
}

// Sizing: each member's file opened for its size alone, so members that a patch cannot
// carry are refused before any of their bytes is read; the writer reads them in chunks.
std::optional<std::vector<PackMember>> sizeMembers(const std::vector<MemberArg>& givenMembers) {
  std::vector<PackMember> members;
  members.reserve(givenMembers.size());
  for (const MemberArg& given : givenMembers) {
    std::string why;
    const auto size = memberSize(given.file, &why);
    if (!size) {
      printError(kCommand, given.where + ": " + why + "; no patch written");
      return std::nullopt;
    }
    members.push_back({given.name, given.file, *size, given.valueA, given.valueB});
  }
  if (!entriesOf(members)) {
    printError(kCommand, "the members' data adds up to more than a patch can carry (2 GiB)");
    return std::nullopt;
  }
  return members;
}

enum class Target {
  New,      // nothing is there: the patch is made
  Replace,  // an existing file that is none of the inputs, with --force
  Refused,  // said why; nothing is written
};

// Guarding the inputs: the target is never one of the member files or the list file,
// whatever path names it (a hard link, a symbolic link, "./x"), --force or not; and an
// existing file is replaced only with --force.
Target checkTarget(const PackOptions& options, const std::vector<MemberArg>& givenMembers) {
  FileSystem& fs = platformFileSystem();
  const auto unknown = [&](const FileFailure& why) {
    printError(kCommand, fileReason(options.out, why) +
                             "; whether it is one of the inputs cannot be told; no patch written");
    return Target::Refused;
  };
  // The name itself first: a symbolic link is a file there (replaced with --force, never
  // followed), a FIFO or a device node is never replaced.
  FileFailure why;
  const std::optional<TargetState> there = lookAtTarget(options.out, fs, &why);
  if (!there) {
    // A name the system cannot take is not there either; the write then says why.
    if (why.kind == FailureKind::NotFound) return Target::New;
    return unknown(why);
  }
  if (*there == TargetState::Missing) return Target::New;
  if (*there == TargetState::NotRegular) {
    printError(kCommand, options.out + ": is not a regular file; nothing written");
    return Target::Refused;
  }
  // What the name reaches, through a link too, must be none of the inputs.
  FileIdentity target;
  const bool reached = fs.identify(options.out, &target);
  if (!reached && fs.lastFailure().kind != FailureKind::NotFound) return unknown(fs.lastFailure());
  const auto isTarget = [&](const std::string& path) {
    FileIdentity input;
    return reached && fs.identify(path, &input) && sameFile(input, target);
  };
  if (!options.list.empty() && isTarget(options.list)) {
    printError(kCommand, options.out + ": is the list file " + options.list +
                             "; no patch written (--force replaces no input)");
    return Target::Refused;
  }
  for (const MemberArg& given : givenMembers) {
    if (!isTarget(given.file)) continue;
    printError(kCommand, options.out + ": is the file of " + given.where + " (" + given.file +
                             "); no patch written (--force replaces no input)");
    return Target::Refused;
  }
  if (!options.force) {
    printError(kCommand,
               options.out + ": the file exists; --force (-f) replaces it; no patch written");
    return Target::Refused;
  }
  return Target::Replace;
}

// What became of the write, as a message, and its exit code.
int printWriteOutcome(const WriteResult& written, const std::vector<MemberArg>& givenMembers,
                      const std::string& out, Target target,
                      const std::vector<PackMember>& members) {
  const std::string left =
      target == Target::Replace ? "; it was left as it was" : "; no patch written";
  switch (written.status) {
    case WriteStatus::Written:
      break;
    case WriteStatus::BadName:
      printError(kCommand,
                 givenMembers[written.entry].where + ": the name " + faultText(written.fault));
      return kExitUsage;
    case WriteStatus::TooLarge:
      printError(kCommand, "the patch is larger than its format can describe");
      return kExitUsage;
    case WriteStatus::CreateFailed:
      printError(kCommand, "cannot create a file beside \"" + out +
                               "\": " + describeFailure(written.failure));
      return kExitOutputWrite;
    case WriteStatus::WriteFailed:
      printError(kCommand, "writing " + fileReason(out, written.failure) + left);
      return kExitOutputWrite;
    case WriteStatus::MemberShrank:
      printError(kCommand, givenMembers[written.entry].where + ": " +
                               givenMembers[written.entry].file +
                               ": became shorter while it was packed; no patch written");
      return kExitUsage;
    case WriteStatus::MemberGrew:
      printError(kCommand, givenMembers[written.entry].where + ": " +
                               givenMembers[written.entry].file +
                               ": became longer while it was packed; no patch written");
      return kExitUsage;
    case WriteStatus::MemberReadFailed:
      printError(kCommand, givenMembers[written.entry].where + ": " +
                               fileReason(givenMembers[written.entry].file, written.failure) +
                               "; no patch written");
      return kExitUsage;
    case WriteStatus::HoldsJournalMark:
      printError(kCommand,
                 givenMembers[written.entry].where + ": " + givenMembers[written.entry].file +
                     ": the payload, through this member's data, holds " + journalMarkText() +
                     ", and no install would take the patch; no patch written");
      return kExitUsage;
    case WriteStatus::ReadBackDiffers:
      printError(kCommand, out + ": the written patch did not read back as packed" + left);
      return kExitOutputWrite;
    case WriteStatus::ReplaceFailed:
      printError(kCommand, fileReason(out, written.failure) + left);
      return kExitOutputWrite;
    case WriteStatus::TargetNotRegular:
      printError(kCommand, out + ": is not a regular file; nothing written");
      return kExitUsage;
    case WriteStatus::TargetExists:
      printError(kCommand, out +
                               ": the file exists now (made while the patch was written); "
                               "--force (-f) replaces it; no patch written");
      return kExitUsage;
  }
  int64_t payloadLength = 0;
  for (const PackMember& m : members) payloadLength += m.size;
  const size_t n = members.size();
  const bool shown =
      printOut("wrote " + out + ": " + std::to_string(n) + (n == 1 ? " entry, " : " entries, ") +
               std::to_string(payloadLength) + " payload bytes\n");
  return outputDelivered(kCommand, shown) ? kExitSuccess : kExitOutputWrite;
}

int runPack(const PackOptions& options) {
  const auto givenMembers = gatherMembers(options);
  if (!givenMembers || !checkNames(*givenMembers)) return kExitUsage;
  const std::vector<std::string> doubts = doubtfulNames(*givenMembers);
  for (const std::string& doubt : doubts)
    printError(kCommand,
               options.strict ? doubt + "; no patch written (--strict)" : "warning: " + doubt);
  if (options.strict && !doubts.empty()) return kExitUsage;
  const auto members = sizeMembers(*givenMembers);
  if (!members) return kExitUsage;
  const Target target = checkTarget(options, *givenMembers);
  if (target == Target::Refused) return kExitUsage;
  // Without --force the move itself refuses a file made at the target since the check.
  const ExistingTarget existing = options.force ? ExistingTarget::Replace : ExistingTarget::Keep;
  return printWriteOutcome(writePatchFile(options.out, *members, platformFileSystem(), existing),
                           *givenMembers, options.out, target, *members);
}

}  // namespace

Command addPackCommand(CLI::App& app) {
  auto options = std::make_shared<PackOptions>();
  CLI::App* sub = app.add_subcommand(kCommand, "Make a patch from member files");
  sub->add_option("out", options->out, "The .patch file to write")
      ->required()
      ->check(fileNotStream());
  CLI::Option* entries =
      sub->add_option("entries", options->entries,
                      "NAME=FILE:A:B: the member's name in the archive, the file holding its "
                      "data, and its two values");
  sub->add_option("--list", options->list,
                  "A UTF-8 text file with one name|file|valueA|valueB line per entry; a line "
                  "beginning with # is a comment, \\# begins a name with #")
      ->excludes(entries)
      ->check(fileNotStream());
  sub->add_flag("-f,--force", options->force,
                "Replace the .patch file if it exists (never a member file or the list)");
  sub->add_flag("--strict", options->strict,
                "Refuse names that draw a warning (\"/\", a leading or trailing space, a "
                "name given twice)");
  sub->footer(
      "Entries keep the order given; a member's data follows the previous one's in the "
      "payload.\nRelative file names are taken from the current folder.\n" +
      exitCodesFooter(kCommand));
  return [options] { return runPack(*options); };
}

}  // namespace vardelm::cli
