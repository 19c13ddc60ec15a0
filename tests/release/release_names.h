// The names the release zip gives its folder and its two batch files.
#pragma once

#include <string>

namespace vardelm::release {

inline const std::string kFolder = "VardelmPatcher-" VARDELM_VERSION "-win64";
// 备份Data.qpk.bat and 还原Data.qpk.bat.
inline const std::wstring kBackupBatch =
    L"\x5907\x4EFD"
    L"Data.qpk.bat";
inline const std::wstring kRestoreBatch =
    L"\x8FD8\x539F"
    L"Data.qpk.bat";

}  // namespace vardelm::release
