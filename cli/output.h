// Shared by the commands that show patches and archives: names for people and for
// scripts, small tables, JSON on stdout, and the streams every command writes to.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/text/bytes.h"

namespace vardelm::cli {

using Json = nlohmann::ordered_json;  // keys in the order they were added

// A name in the terminal's encoding, with control bytes written as \xNN so a table row
// stays on one line.
std::string displayName(const Text& name);

// Adds "name" (decoded from code page 936 to UTF-8) to a JSON object; a name that is not
// valid code page 936 is decoded with U+FFFD and also given as "nameBytes" (hex).
void addJsonName(Json& object, const Text& name);

// Prints the document to stdout as UTF-8. False when stdout could not be written.
bool printJson(const Json& document);

// Rows of cells under a header; every column but the last is right-aligned. Widths count
// bytes, so only the last column (the names) may hold other than ASCII.
class Table {
 public:
  explicit Table(std::vector<std::string> header);
  void add(std::vector<std::string> row);
  // False when stdout could not be written.
  bool print() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Writes text to stdout; false when it could not be written.
bool printOut(const std::string& text);
// Writes text (in the terminal's encoding) to stderr.
void printErr(const std::string& text);
// "vpatch <command>: <message>" on stderr.
void printError(const char* command, const std::string& message);
// A usage error as every one ends: "vpatch <command>: <message>", then the --help to run
// ("Run 'vpatch <command> --help' for more information."). A null command is vpatch's own.
std::string usageErrorText(const char* command, const std::string& message);
// That text on stderr.
void printUsageError(const char* command, const std::string& message);

// Flushes stdout and tells whether everything the command wrote there arrived: written is
// false when a write already failed. When it did not arrive, says so on stderr, so a
// full disk or a closed pipe never passes for a finished listing. A command with a null
// name is vpatch itself (its help text).
bool outputDelivered(const char* command, bool written = true);

}  // namespace vardelm::cli
