// vpatch bundle: QuorvelPatcher.exe and one patch as one program for players.
#include <CLI/CLI.hpp>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/failure_text.h"
#include "cli/options.h"
#include "cli/output.h"
#include "core/format/bundle.h"
#include "core/format/patch_file.h"
#include "settings/program_directory.h"

namespace vardelm::cli {

namespace {

// Turns a patch and an installer into one output program, doing its checks before anything is
// written. The patch must read, the installer must be found and pass checkInstaller, and the
// output must be neither an input nor, without --force, a file already there. Then writeBundle
// gets the still open installer, the end of its image and the patch's path, and its status becomes
// the exit code: 2 where a rule refuses, 6 where writing fails. The options are filled while the
// command line is parsed, so the returned Command may run only after that.
constexpr char kCommand[] = "bundle";
// The version an installer must have, as checkInstaller is given it. It has three parts while the
// installer's resource has four.
constexpr std::array<uint16_t, 3> kVersion{VARDELM_VERSION_PARTS};

// An empty installer means none was given: runBundle then looks beside vpatch and adds a hint
// about --installer to its messages.
struct BundleOptions {
  std::string patch;
  std::string out;
  std::string installer;
  bool force = false;
};

std::string versionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

// Gives the reason without an ending, since the caller adds "; nothing written". The path comes
// already in quotes. image must hold what checkInstaller found, and failure matters for ReadError
// alone.
std::string installerFaultText(InstallerFault fault, const std::string& quoted,
                               const PeImage& image, const FileFailure& failure) {
  const std::string ours = std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." +
                           std::to_string(kVersion[2]);
  switch (fault) {
    case InstallerFault::None:
      break;
    case InstallerFault::NotProgram:
      return quoted + " is not a Windows program";
    // The parenthesis closes in both branches: (its version resource names "setup.exe") or (its
    // version resource is missing).
    case InstallerFault::NotPatcher:
      return quoted + " is not QuorvelPatcher.exe (its version resource " +
             (image.hasVersion ? "names \"" + image.originalFilename + "\")" : "is missing)");
    case InstallerFault::OtherVersion:
      return quoted + " is QuorvelPatcher.exe " + versionText(image.fileVersion) +
             ", not this vpatch's " + ours;
    case InstallerFault::HasBundle:
      return quoted + " already carries a bundle; give the plain QuorvelPatcher.exe";
    case InstallerFault::Signed:
      return quoted +
             " is signed: data after its certificate table would break the signature; bundle "
             "the unsigned program and sign the bundle";
    case InstallerFault::TrailingData:
      return quoted + " has data after its image, where the bundle must start";
    case InstallerFault::ReadError:
      return "reading " + quoted + " failed: " + describeFailure(failure);
  }
  return "";
}

// For failures once writeBundle has begun. They give 6, so a script can tell them from the
// refusals before it, which give 2.
int writeFailed(const std::string& out, const std::string& what, const FileFailure& failure) {
  printError(kCommand,
             what + " (" + describeFailure(failure) + "); \"" + out + "\" was left as it was");
  return kExitOutputWrite;
}

int notRegular(const std::string& out) {
  printError(kCommand, out + ": is not a regular file; nothing written");
  return kExitUsage;
}

int runBundle(const BundleOptions& options) {
  // A bundle is no patch to bundle: it is refused as a file without the patch's
  // signature, which it is.
  const PatchSource source = readPatchOrBundle(options.patch);
  PatchRead read = source.patch;
  if (source.bundle.state != BundleState::None && source.bundle.state != BundleState::ReadError) {
    read = PatchRead();
    read.refusal = PatchRefusal::NoSignature;
  }
  if (!read.package) {
    printError(kCommand, patchRefusalText(options.patch, read) + "; nothing written");
    return kExitUsage;
  }
  const std::string installer = !options.installer.empty() ? options.installer
                                : programDirectory().empty()
                                    ? std::string()
                                    : programDirectory() + kPathSeparator + "QuorvelPatcher.exe";
  if (installer.empty()) {
    printError(kCommand, "vpatch's own folder cannot be used; give --installer FILE");
    return kExitUsage;
  }
  const std::string quoted = "\"" + installer + "\"";
  const std::unique_ptr<File> file = platformFileSystem().open(installer, OpenMode::ReadOnly);
  if (!file) {
    printError(kCommand, fileReason(installer, platformFileSystem().lastFailure()) +
                             (options.installer.empty() ? "; give --installer FILE" : "") +
                             "; nothing written");
    return kExitUsage;
  }
  PeImage image;
  FileFailure failure;
  const InstallerFault fault = checkInstaller(*file, kVersion, &image, &failure);
  if (fault != InstallerFault::None) {
    printError(kCommand, installerFaultText(fault, quoted, image, failure) + "; nothing written");
    return kExitUsage;
  }
  // The same file however spelled (a hard link, another spelling of the folder).
  FileSystem& fs = platformFileSystem();
  FileIdentity target;
  if (fs.identify(options.out, &target)) {
    for (const std::string* input : {&installer, &options.patch}) {
      FileIdentity identity;
      if (fs.identify(*input, &identity) && sameFile(identity, target)) {
        printError(kCommand, "the output \"" + options.out + "\" is the input \"" + *input +
                                 "\"; nothing written");
        return kExitUsage;
      }
    }
  }
  // The name itself: a symbolic link is a file there, replaced with --force, never
  // followed; a FIFO or a device is never replaced. The move looks again.
  FileFailure unknown;
  const std::optional<TargetState> there = lookAtTarget(options.out, fs, &unknown);
  if (there == TargetState::NotRegular) return notRegular(options.out);
  if (!options.force && there == TargetState::Replaceable) {
    printError(kCommand,
               "\"" + options.out + "\" exists; give --force to replace it; nothing written");
    return kExitUsage;
  }

  const BundleWriteResult written =
      writeBundle(options.out, *file, image.imageEnd, options.patch, fs,
                  options.force ? ExistingTarget::Replace : ExistingTarget::Keep);
  switch (written.status) {
    case BundleWriteStatus::Written:
      break;
    case BundleWriteStatus::CreateFailed:
      return writeFailed(options.out, "cannot create a file beside it", written.failure);
    case BundleWriteStatus::WriteFailed:
      return writeFailed(options.out, "writing the bundle failed", written.failure);
    case BundleWriteStatus::InstallerReadFailed:
      return writeFailed(options.out, "reading " + quoted + " failed or it changed meanwhile",
                         written.failure);
    case BundleWriteStatus::PatchReadFailed:
      return writeFailed(options.out,
                         "reading \"" + options.patch + "\" failed or it changed meanwhile",
                         written.failure);
    case BundleWriteStatus::PatchHoldsJournalMark:
      printError(kCommand, "\"" + options.patch + "\": the patch's data holds " +
                               journalMarkText() +
                               ", and no install would take the patch; nothing written");
      return kExitUsage;
    case BundleWriteStatus::TargetNotRegular:
      return notRegular(options.out);
    case BundleWriteStatus::ReplaceFailed:
      return writeFailed(options.out, "cannot replace it", written.failure);
    case BundleWriteStatus::TargetExists:
      printError(kCommand, "\"" + options.out +
                               "\" exists now (made while the bundle was written); give --force "
                               "to replace it; nothing written");
      return kExitUsage;
  }
  // Explorer starts a program by its extension; a player given "patch" or "patch.bin"
  // would double-click it in vain.
  std::string extension = options.out.size() >= 4 ? options.out.substr(options.out.size() - 4) : "";
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".exe")
    printError(kCommand, "warning: \"" + options.out +
                             "\" does not end in .exe: Windows will not start it by a "
                             "double-click; name it NAME.exe for players");
  const size_t n = read.package->entries.size();
  const bool shown =
      printOut("wrote " + options.out + ": QuorvelPatcher.exe " + versionText(image.fileVersion) +
               " with " + options.patch + " (" + std::to_string(written.patchLength) + " bytes, " +
               std::to_string(n) + (n == 1 ? " entry" : " entries") + ")\n");
  return outputDelivered(kCommand, shown) ? kExitSuccess : kExitOutputWrite;
}

}  // namespace

Command addBundleCommand(CLI::App& app) {
  auto options = std::make_shared<BundleOptions>();
  CLI::App* sub =
      app.add_subcommand(kCommand, "Make one program for players: QuorvelPatcher.exe with a patch");
  sub->add_option("patch", options->patch, "The .patch file to carry")
      ->required()
      ->check(fileNotStream());
  sub->add_option("-o,--output", options->out, "The program to write for players")
      ->required()
      ->check(fileNotStream());
  sub->add_option("--installer", options->installer,
                  "The QuorvelPatcher.exe to start from (default: the one beside vpatch)")
      ->check(fileNotStream());
  sub->add_flag("-f,--force", options->force, "Replace the output if it exists");
  sub->footer(exitCodesFooter(kCommand) +
              "\nSign the bundle afterwards, never the installer before.");
  return [options] { return runBundle(*options); };
}

}  // namespace vardelm::cli
