// vpatch unpack: a patch's members back out as files, with the list that packs them again,
// for authors who have a patch and not its sources.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
#include "core/format/bundle.h"
#include "core/format/member_path.h"
#include "core/format/patch_file.h"
#include "core/format/patch_writer.h"
#include "core/platform/file_span.h"
#include "core/platform/file_system.h"
#include "core/platform/temporary_file.h"
#include "core/text/cp936.h"

namespace vardelm::cli {

namespace {

constexpr char kCommand[] = "unpack";

struct UnpackOptions {
  std::string patch;
  std::string dir;
  bool force = false;
};

// Where one entry's bytes lie in the payload, and where they go.
struct Member {
  int64_t at = 0;
  int64_t length = 0;
  Text file;               // code page 936, "/" between folders, relative to the folder
  PlatformPath localPath;  // the folder and file as this platform's calls take them
};

const char* pathFaultText(MemberPathFault fault) {
  switch (fault) {
    case MemberPathFault::Empty:
      return "is empty";
    case MemberPathFault::Root:
      return "begins at a root (\"\\\" or \"/\")";
    case MemberPathFault::Drive:
      return "names a drive";
    case MemberPathFault::Stream:
      return "holds \":\", a stream of a file on Windows";
    case MemberPathFault::Parent:
      return "holds \"..\", a parent folder";
    case MemberPathFault::Device:
      return "names a Windows device (CON, NUL, COM1...)";
    case MemberPathFault::None:
      break;
  }
  return "";
}

std::string entryWhere(size_t j, const Text& name) {
  return "entry " + std::to_string(j) + " (\"" + displayName(name) + "\")";
}

// The entries' names refused before anything is written: one leading out of the folder,
// and one the list cannot carry. False, with each refused entry named, when any is.
bool checkNames(const std::vector<PatchEntry>& entries) {
  bool ok = true;
  for (size_t j = 0; j < entries.size(); ++j) {
    const Text name(entries[j].name);
    const MemberPathFault fault = memberPathFault(name);
    std::string why;
    if (fault != MemberPathFault::None)
      why =
          std::string("the name ") + pathFaultText(fault) + ", which would lead out of the folder";
    else if (!cp936ToUtf8(name))
      why = "the name is not code page 936 text, which a UTF-8 list cannot carry";
    else if (name.find('\n') != Text::npos)
      why = "the name holds a line feed, which ends a --list line";
    if (why.empty()) continue;
    printError(kCommand, entryWhere(j, name) + ": " + why);
    ok = false;
  }
  if (!ok) printError(kCommand, "nothing unpacked");
  return ok;
}

// Each entry's run of the payload. While offsets never decrease an entry runs to the next
// entry's offset (the last to the payload's end), so an empty member comes back empty and
// the members laid end to end are the payload. Otherwise each runs to the next greater
// offset of any entry. The warnings say where the patch pack makes from them will differ.
std::vector<Member> memberRuns(const std::vector<PatchEntry>& entries, int64_t size,
                               std::vector<std::string>* warnings) {
  std::vector<Member> members(entries.size());
  size_t fall = entries.size();
  for (size_t j = 1; j < entries.size() && fall == entries.size(); ++j)
    if (entries[j].payloadOffset < entries[j - 1].payloadOffset) fall = j;
  std::vector<int64_t> starts;
  for (const PatchEntry& e : entries) starts.push_back(e.payloadOffset);
  std::sort(starts.begin(), starts.end());
  for (size_t j = 0; j < entries.size(); ++j) {
    const int64_t at = entries[j].payloadOffset;
    int64_t end = size;
    if (fall == entries.size()) {
      if (j + 1 < entries.size()) end = entries[j + 1].payloadOffset;
    } else {
      const auto next = std::upper_bound(starts.begin(), starts.end(), at);
      if (next != starts.end()) end = *next;
    }
    members[j].at = at;
    members[j].length = end - at;
  }
  if (fall != entries.size())
    warnings->push_back(
        "entry " + std::to_string(fall) + "'s offset " +
        std::to_string(entries[fall].payloadOffset) + " is below entry " +
        std::to_string(fall - 1) + "'s " + std::to_string(entries[fall - 1].payloadOffset) +
        ": each member is taken up to the next greater offset, so members share bytes; the "
        "patch packed from them lays each after the one before, and differs in its payload "
        "and offsets");
  const int64_t first = entries.empty() ? size : starts.front();
  if (first > 0)
    warnings->push_back("the payload's first " + std::to_string(first) +
                        " bytes belong to no entry: the patch packed again leaves them out, "
                        "and its offsets are that much lower");
  return members;
}

// Where the rest of the patch differs from what pack writes for these members.
void manifestWarnings(const PatchPackage& package, const PatchRead& read,
                      const std::vector<Member>& members, std::vector<std::string>* warnings) {
  if (read.payloadLength != package.payload.size())
    warnings->push_back("the header states " + std::to_string(read.payloadLength) +
                        " payload bytes: the patch packed again states " +
                        std::to_string(package.payload.size()));
  if (!warnings->empty()) return;  // the offsets differ already
  std::vector<PatchEntry> rebuilt = package.entries;
  int64_t at = 0;
  for (size_t j = 0; j < rebuilt.size(); ++j) {
    rebuilt[j].payloadOffset = static_cast<int32_t>(at);
    at += members[j].length;
  }
  if (manifestText(rebuilt) != *package.names)
    warnings->push_back(
        "the manifest is not as pack writes it (numbers written otherwise, lines beyond "
        "the entries', or a last line without CR LF): the patch packed again has pack's "
        "manifest, with the same names, offsets and values");
}

std::string joinLocal(const std::string& dir, const std::string& relative) {
  std::string local = relative;
  std::replace(local.begin(), local.end(), '/', kPathSeparator);
  return dir.empty() || dir.back() == '/' || dir.back() == kPathSeparator
             ? dir + local
             : dir + kPathSeparator + local;
}

// The platform's path of a code page 936 path under the folder.
std::optional<PlatformPath> localPath(const std::string& dir, const Text& cp936) {
  const auto utf8 = cp936ToUtf8(cp936);
  if (!utf8) return std::nullopt;
  const auto local = localPathFromUtf8(*utf8);
  if (!local) return std::nullopt;
  return joinLocal(dir, *local);
}

// The folders below dir that a file under it lies in, outermost first (dir itself,
// which the author names, is not one of them).
std::vector<PlatformPath> foldersBelow(const std::string& dir, const PlatformPath& file) {
  std::vector<PlatformPath> folders;
  for (size_t from = dir.size();;) {
    const size_t cut = file.find_first_of(std::string("/") + kPathSeparator, from + 1);
    if (cut == std::string::npos) return folders;
    folders.push_back(file.substr(0, cut));
    from = cut;
  }
}

// What a folder on a member's way below dir is: a folder of its own, or nothing yet (it is
// made), is the way. A symbolic link, or on Windows a junction (Other there, as any node
// that is no folder), could take the member out of dir, as a name with ".." would: it is
// refused. A file there is left to the folder's making, which fails on it.
enum class Way { Open, Missing, Link, Blocked, Unknown };

Way wayAt(const PlatformPath& folder, FileSystem& fs) {
  NodeKind node = NodeKind::Nothing;
  if (!fs.nodeAt(folder, &node)) return Way::Unknown;
  switch (node) {
    case NodeKind::Folder:
      return Way::Open;
    case NodeKind::Nothing:
      return Way::Missing;
    case NodeKind::SymbolicLink:
    case NodeKind::Other:  // a junction, or a folder's link, on Windows
      return Way::Link;
    case NodeKind::RegularFile:
      break;
  }
  return Way::Blocked;
}

constexpr char kLinkOnTheWay[] =
    ": is no folder of its own but a link, a junction or another node, which could lead out "
    "of the folder";

// Makes the folders a file under dir lies in, dir itself first, each one looked at
// again as it is passed (one made a link since the first look is refused then).
// made holds those made or passed already.
bool makeFolders(const std::string& dir, const PlatformPath& file, FileSystem& fs,
                 std::set<PlatformPath>* made, std::string* failed) {
  for (const PlatformPath& folder : foldersBelow(dir, file)) {
    if (made->count(folder)) continue;
    if (!fs.ensureFolder(folder)) {
      *failed = fileReason(folder, fs.lastFailure());
      return false;
    }
    if (wayAt(folder, fs) != Way::Open) {
      *failed = folder + kLinkOnTheWay;
      return false;
    }
    made->insert(folder);
  }
  return true;
}

// Why keeping a file at path failed, as the unpack's error line says it.
std::string keepFailure(KeepStatus status, const PlatformPath& path, const FileFailure& why) {
  switch (status) {
    case KeepStatus::TargetExists:
      return path + ": the file exists now (made since it was looked for)";
    case KeepStatus::NotRegular:
      return path + ": is not a regular file";
    case KeepStatus::Kept:
    case KeepStatus::Failed:
      break;
  }
  return fileReason(path, why);
}

// Makes a new file beside path, has fill write it, flushes it and moves it onto path:
// with force replacing what is there (a link itself, never the file it points at),
// without it only where nothing is. fill says why it failed in *failed.
template <typename Fill>
bool writeBeside(const PlatformPath& path, bool force, FileSystem& fs, std::string* failed,
                 const Fill& fill) {
  TemporaryFile temporary(path, fs);
  if (!temporary.created()) {
    *failed =
        "cannot create a file beside \"" + path + "\": " + describeFailure(temporary.failure());
    return false;
  }
  std::unique_ptr<File> file = temporary.takeFile();
  if (!fill(*file)) return false;
  if (!file->flush()) {
    *failed = fileReason(path, file->lastFailure());
    return false;
  }
  file.reset();
  const KeepStatus kept = temporary.keep(force ? ExistingTarget::Replace : ExistingTarget::Keep);
  if (kept != KeepStatus::Kept) {
    *failed = keepFailure(kept, path, temporary.failure());
    return false;
  }
  return true;
}

// Copies length bytes of the payload from at into the file at path, in chunks.
bool writeRun(const FileSpan& payload, int64_t at, int64_t length, const PlatformPath& path,
              bool force, FileSystem& fs, std::string* failed) {
  return writeBeside(path, force, fs, failed, [&](File& file) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(length, kSpanChunk)));
    for (int64_t done = 0; done < length;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(length - done, kSpanChunk));
      if (payload.read(at + done, chunk.data(), n) != SpanRead::Whole) {
        *failed = "the patch could not be read again";
        return false;
      }
      if (!file.write(done, chunk.data(), n)) {
        *failed = fileReason(path, file.lastFailure());
        return false;
      }
      done += static_cast<int64_t>(n);
    }
    return true;
  });
}

// The list, written as a member's file is.
bool writeList(const PlatformPath& path, const std::string& list, bool force, FileSystem& fs,
               std::string* failed) {
  return writeBeside(path, force, fs, failed, [&](File& file) {
    if (file.write(0, list.data(), list.size())) return true;
    *failed = fileReason(path, file.lastFailure());
    return false;
  });
}

// Every target is looked at before anything is written. A folder below DIR on a
// target's way that is a link or a junction is refused, with --force too. A target that
// is no regular file (a folder, a device) is never replaced; without --force nothing
// there is, and with it never the patch itself.
bool checkTargets(const UnpackOptions& options, const std::vector<PlatformPath>& targets) {
  FileSystem& fs = platformFileSystem();
  FileIdentity patch;
  const bool patchKnown = fs.identify(options.patch, &patch);
  std::set<PlatformPath> looked;  // folders on the way, each looked at once
  for (const PlatformPath& target : targets) {
    bool beyond = false;  // past a folder that is not there yet: nothing below it is
    for (const PlatformPath& folder : foldersBelow(options.dir, target)) {
      if (beyond || !looked.insert(folder).second) continue;
      const Way way = wayAt(folder, fs);
      if (way == Way::Link) {
        printError(kCommand, folder + kLinkOnTheWay + "; nothing unpacked (--force follows none)");
        return false;
      }
      if (way == Way::Unknown) {
        printError(kCommand, fileReason(folder, fs.lastFailure()) + "; nothing unpacked");
        return false;
      }
      beyond = way != Way::Open;  // a file there: the write says so
    }
    if (beyond) continue;
    NodeKind node = NodeKind::Nothing;
    if (!fs.nodeAt(target, &node)) {
      printError(kCommand, fileReason(target, fs.lastFailure()) + "; nothing unpacked");
      return false;
    }
    if (node == NodeKind::Nothing) continue;
    if (node != NodeKind::RegularFile && node != NodeKind::SymbolicLink) {
      printError(kCommand, target + ": is not a regular file; nothing unpacked");
      return false;
    }
    FileIdentity there;
    if (node == NodeKind::RegularFile && patchKnown && fs.identify(target, &there) &&
        sameFile(there, patch)) {
      printError(kCommand, target +
                               ": is the patch being unpacked; nothing unpacked "
                               "(--force replaces no input)");
      return false;
    }
    if (!options.force) {
      printError(kCommand,
                 target + ": the file exists; --force (-f) replaces it; nothing unpacked");
      return false;
    }
  }
  return true;
}

// The name with "\" as "/", as its file is named when nothing had to change.
Text plainPath(const Text& name) {
  Text out = name;
  for (size_t i = 0; i < out.size(); ++i) {
    if (isLeadByte(static_cast<uint8_t>(out[i])))
      ++i;
    else if (out[i] == '\\')
      out[i] = '/';
  }
  return out;
}

int runUnpack(const UnpackOptions& options) {
  const PatchSource source = readPatchOrBundle(options.patch);
  const PatchRead& read = source.patch;
  if (!read.package) {
    printErr(forTerminal(texts::kPatchUnreadable) + "\n");
    printError(kCommand, patchRefusalText(options.patch, read, &source.bundle));
    return kExitPatchUnreadable;
  }
  const PatchPackage& package = *read.package;
  const std::vector<PatchEntry>& entries = package.entries;
  if (!checkNames(entries)) return kExitUsage;

  std::vector<std::string> warnings;
  std::vector<Member> members = memberRuns(entries, package.payload.size(), &warnings);
  manifestWarnings(package, read, members, &warnings);

  std::vector<Text> names;
  for (const PatchEntry& e : entries) names.emplace_back(e.name);
  const std::vector<Text> files = memberFilePaths(names, {kMemberListName});
  std::vector<PlatformPath> targets;
  for (size_t j = 0; j < members.size(); ++j) {
    members[j].file = files[j];
    const auto local = localPath(options.dir, files[j]);
    if (!local) {
      printError(kCommand, entryWhere(j, names[j]) +
                               ": its file's name cannot be spelled on this system; nothing "
                               "unpacked");
      return kExitUsage;
    }
    members[j].localPath = *local;
    targets.push_back(*local);
  }
  const PlatformPath listPath = joinLocal(options.dir, kMemberListName);
  targets.push_back(listPath);
  if (!checkTargets(options, targets)) return kExitUsage;
  for (const std::string& w : warnings)
    printError(kCommand, "warning: " + w + "; the rebuilt patch will differ");

  FileSystem& fs = platformFileSystem();
  std::string failed;
  if (!fs.ensureFolder(options.dir)) failed = fileReason(options.dir, fs.lastFailure());
  std::string list = memberListHeading(entries.size());
  size_t written = 0;
  std::set<PlatformPath> made;
  for (size_t j = 0; j < members.size() && failed.empty(); ++j) {
    const Member& m = members[j];
    if (!makeFolders(options.dir, m.localPath, fs, &made, &failed) ||
        !writeRun(package.payload, m.at, m.length, m.localPath, options.force, fs, &failed))
      break;
    ++written;
    list += memberListLine(*cp936ToUtf8(names[j]), *cp936ToUtf8(m.file), entries[j].valueA,
                           entries[j].valueB);
  }
  const bool whole = failed.empty() && writeList(listPath, list, options.force, fs, &failed);
  if (!whole) {
    printError(kCommand, failed + "; " + std::to_string(written) + " of " +
                             std::to_string(members.size()) + " members written, no list");
    return kExitOutputWrite;
  }

  std::string text = "unpacked " + std::to_string(members.size()) +
                     (members.size() == 1 ? " entry, " : " entries, ") +
                     std::to_string(package.payload.size()) + " payload bytes, into " +
                     options.dir + "\n";
  for (size_t j = 0; j < members.size(); ++j)
    if (members[j].file != plainPath(names[j]))
      text += entryWhere(j, names[j]) + " is in " + displayName(members[j].file) + "\n";
  text += "in " + options.dir + ", vpatch pack OUT.patch --list " + kMemberListName +
          " packs it again\n";
  return outputDelivered(kCommand, printOut(text)) ? kExitSuccess : kExitOutputWrite;
}

}  // namespace

Command addUnpackCommand(CLI::App& app) {
  auto options = std::make_shared<UnpackOptions>();
  CLI::App* sub = app.add_subcommand(
      kCommand, "Write a patch's members out as files, with the list that packs them again");
  sub->add_option("patch", options->patch, "The .patch file, or a bundle (vpatch bundle)")
      ->required()
      ->check(fileNotStream());
  sub->add_option("-o,--output", options->dir, "The folder to write into (made when missing)")
      ->required()
      ->check(fileNotStream());
  sub->add_flag("-f,--force", options->force,
                "Replace files that exist there (never the patch itself)");
  sub->footer(std::string("Each entry's data goes to a file named after it (\"\\\" as folders); ") +
              kMemberListName +
              " lists them.\nA name that would lead out of the folder is refused.\n" +
              exitCodesFooter(kCommand));
  return [options] { return runUnpack(*options); };
}

}  // namespace vardelm::cli
