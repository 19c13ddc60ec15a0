#include "cli/output.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"
#include "core/text/cp936.h"

namespace vardelm::cli {

std::string displayName(const Text& name) {
  // Conversion comes first, so the escaping below sees the bytes that will be printed. A tab comes
  // out as \x09, while bytes from 0x80 up pass unchanged as parts of encoded characters.
  const std::string shown = forTerminal(name);
  std::string out;
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

void addJsonName(Json& object, const Text& name) {
  if (auto utf8 = cp936ToUtf8(name)) {
    object["name"] = std::move(*utf8);
    return;
  }
  // The lossy form is for reading; two different names can decode to the same text, so the exact
  // bytes follow in hex.
  object["name"] = cp936ToUtf8Lossy(name);
  std::string hex;
  for (const char c : name) {
    char pair[3];
    // Without the cast a negative char would be widened to an int and print as ffffff81 instead of
    // 81, cut short by the three-byte buffer.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  object["nameBytes"] = hex;
}

bool printOut(const std::string& text) { return writeText(stdout, text); }

void printErr(const std::string& text) {
  // Nothing is left to tell when the error stream itself cannot be written.
  static_cast<void>(writeText(stderr, text));
}

bool printJson(const Json& document) {
  // Replacing rather than throwing: every name was decoded to valid UTF-8 already.
  const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  // The flush is tried only after a successful write, so true means the text has also left the
  // stream's buffer.
  return writeText(stdout, text, Encoding::Utf8) && flushText(stdout);
}

void printError(const char* command, const std::string& message) {
  printErr(std::string("vpatch ") + command + ": " + message + "\n");
}

std::string usageErrorText(const char* command, const std::string& message) {
  const std::string who = command ? std::string("vpatch ") + command : std::string("vpatch");
  return who + ": " + message + "\nRun '" + who + " --help' for more information.\n";
}

void printUsageError(const char* command, const std::string& message) {
  printErr(usageErrorText(command, message));
}

bool outputDelivered(const char* command, bool written) {
  // Both: the flush reports what was still buffered, the error flag an earlier write.
  const bool flushed = flushText(stdout);
  // All three must hold: a flush can succeed after an earlier write was lost, and the stream's
  // error flag still remembers that loss.
  if (written && flushed && !std::ferror(stdout)) return true;
  const std::string what =
      "standard output could not be written: " + describeFailure(lastTextFailure());
  if (command)
    printError(command, what);
  else
    printErr("vpatch: " + what + "\n");
  return false;
}

// The header is stored as the first row, so its titles count towards the column widths and are
// aligned like the cells below them.
Table::Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }

void Table::add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

bool Table::print() const {
  std::vector<size_t> widths;
  for (const auto& row : rows_) {
    // Rows may differ in length; the widths grow to the longest row seen, and new columns start at
    // 0.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows_) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) line += "  ";
      // Padding goes before the cell: in a column 3 wide, "7" gets two spaces and "120" none. The
      // subtraction cannot wrap, as the first pass made each width at least its longest cell. A
      // row's last cell is left unpadded, so names start at the same column and lines gain no
      // trailing spaces.
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size(), ' ');
      line += row[c];
    }
    text += line + "\n";
  }
  // The table goes out in a single write, so one result covers header and rows.
  return printOut(text);
}

}  // namespace vardelm::cli
