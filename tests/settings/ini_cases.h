// Profile files and what the Windows profile functions make of them. Shared by the test
// of our own INI code and, under Wine, by the test of the real functions: a case that
// holds for one and not the other is a difference in layout.
#pragma once

#include <string>
#include <vector>

#include "core/text/bytes.h"
#include "settings/program_directory.h"

namespace vardelm {

// Plain literals are code page 936 in the program (the sources are built with GBK as
// the execution character set); settings_test pins their bytes.
inline const Text kDirSection = "目录";
inline const Text kDirKey = "安装目录";

struct IniReadCase {
  const char* what;
  std::string content;
  Text section;
  Text key;
  Text expected;
};

inline const std::vector<IniReadCase> kIniReadCases = {
    {"empty file", "", kDirSection, kDirKey, ""},
    {"as written", "[目录]\r\n安装目录=D:\\游戏\\仙剑\r\n", kDirSection, kDirKey, "D:\\游戏\\仙剑"},
    {"LF, indents, spaces around =", "  [目录]  \n\t安装目录  =   D:\\a b  \n", kDirSection,
     kDirKey, "D:\\a b"},
    {"empty value", "[目录]\r\n安装目录=\r\n", kDirSection, kDirKey, ""},
    {"key without =", "[目录]\r\n安装目录\r\n", kDirSection, kDirKey, ""},
    {"other section", "[其他]\r\n安装目录=D:\\x\r\n", kDirSection, kDirKey, ""},
    {"before any section", "安装目录=D:\\x\r\n", kDirSection, kDirKey, ""},
    {"only the first section of a name", "[目录]\r\nA=1\r\n[目录]\r\n安装目录=D:\\2\r\n",
     kDirSection, kDirKey, ""},
    {"first of two keys", "[目录]\r\n安装目录=D:\\1\r\n安装目录=D:\\2\r\n", kDirSection, kDirKey,
     "D:\\1"},
    {"double quotes", "[目录]\r\n安装目录=\"D:\\q\"\r\n", kDirSection, kDirKey, "D:\\q"},
    {"single quotes", "[目录]\r\n安装目录='D:\\q'\r\n", kDirSection, kDirKey, "D:\\q"},
    {"unmatched quote", "[目录]\r\n安装目录=\"D:\\q\r\n", kDirSection, kDirKey, "\"D:\\q"},
    {"lone quote", "[目录]\r\n安装目录=\"\r\n", kDirSection, kDirKey, "\""},
    {"= in the value", "[目录]\r\n安装目录=a=b\r\n", kDirSection, kDirKey, "a=b"},
    {"ASCII case", "[Dir]\r\nPath=v\r\n", "dIR", "PATH", "v"},
    // 丄 (81 41) and 乤 (81 61) differ only in a second byte that looks like A / a.
    {"second byte is no letter", "[\x81\x41]\r\nk=v\r\n", "\x81\x61", "k", ""},
    {"double-byte name", "[\x81\x41]\r\nk=v\r\n", "\x81\x41", "k", "v"},
    // 乚 (81 5D): its second byte looks like ']', but these lines have no closing
    // bracket; they are key lines of the section they are in.
    {"second byte is no bracket", "[a\x81\x5D\r\nk=v\r\n", "a\x81", "k", ""},
    {"a broken header stays in its section", "[x]\r\n[a\x81\x5D\r\nk=v\r\n", "x", "k", "v"},
    {"bracket as second byte inside", "[\x81\x5D]\r\nk=v\r\n", "\x81\x5D", "k", "v"},
    {"comment line", "[目录]\r\n;安装目录=D:\\c\r\n安装目录=D:\\x\r\n", kDirSection, kDirKey,
     "D:\\x"},
    {"text after the bracket", "[目录] note\r\n安装目录=D:\\x\r\n", kDirSection, kDirKey, "D:\\x"},
    {"DOS end of file, no final line end", "[目录]\r\n安装目录=D:\\x\x1a", kDirSection, kDirKey,
     "D:\\x"},
};

struct IniWriteCase {
  const char* what;
  std::string before;
  Text section;
  Text key;
  Text value;
  std::string after;
};

inline const std::vector<IniWriteCase> kIniWriteCases = {
    {"new file", "", kDirSection, kDirKey, "D:\\游戏\\仙剑",
     "[目录]\r\n安装目录=D:\\游戏\\仙剑\r\n"},
    {"drive root keeps its backslash", "", kDirSection, kDirKey, "D:\\",
     "[目录]\r\n安装目录=D:\\\r\n"},
    {"new section at the end, no blank line", "[Other]\r\nKey=Value\r\n", kDirSection, kDirKey,
     "D:\\x", "[Other]\r\nKey=Value\r\n[目录]\r\n安装目录=D:\\x\r\n"},
    {"replaced in place, the rest kept and tidied",
     "; c\n\n[目录]\n 安装目录 = C:\\old \n其他 = 1\n\n[Other]\nKey = Value\n", kDirSection,
     kDirKey, "D:\\x", "; c\r\n[目录]\r\n安装目录=D:\\x\r\n其他=1\r\n[Other]\r\nKey=Value\r\n"},
    {"new key at the end of its section", "[目录]\r\nA=1\r\n[Other]\r\nB=2\r\n", kDirSection,
     kDirKey, "D:\\x", "[目录]\r\nA=1\r\n安装目录=D:\\x\r\n[Other]\r\nB=2\r\n"},
    {"lines before the first section, no final line end", "top=1\r\n[目录]\r\n安装目录=C:\\old",
     kDirSection, kDirKey, "D:\\x", "top=1\r\n[目录]\r\n安装目录=D:\\x\r\n"},
    {"leading spaces of the value dropped", "", kDirSection, kDirKey, "  D:\\x",
     "[目录]\r\n安装目录=D:\\x\r\n"},
    {"line without = kept", "[目录]\r\nflag\r\n", kDirSection, kDirKey, "D:\\x",
     "[目录]\r\nflag\r\n安装目录=D:\\x\r\n"},
    {"first section of a name is the one changed", "[目录]\r\nA=1\r\n[目录]\r\n安装目录=D:\\2\r\n",
     kDirSection, kDirKey, "D:\\x",
     "[目录]\r\nA=1\r\n安装目录=D:\\x\r\n[目录]\r\n安装目录=D:\\2\r\n"},
    {"runs of empty names keep the first", "=a\r\n=b\r\nk=v\r\n", kDirSection, kDirKey, "D:\\x",
     "=a\r\nk=v\r\n[目录]\r\n安装目录=D:\\x\r\n"},
    {"empty header", "[]\r\nk=v\r\n", kDirSection, kDirKey, "D:\\x",
     "k=v\r\n[目录]\r\n安装目录=D:\\x\r\n"},
};

// Checked-in files written by Wine's WritePrivateProfileStringA (see data/README).
struct IniFixture {
  const char* before;  // nullptr: there was no file
  const char* after;
  Text value;
};

inline const std::vector<IniFixture> kIniFixtures = {
    {nullptr, "wine_new.ini", "D:\\游戏\\仙剑"},
    {"wine_before.ini", "wine_after.ini", "D:\\"},
};

// Where CMake copies data/: beside the test program.
inline std::string dataFolder() {
  const char separator = configFilePath()[programDirectory().size()];
  return programDirectory() + separator + "settings_data" + separator;
}

}  // namespace vardelm
