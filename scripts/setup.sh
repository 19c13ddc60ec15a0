#!/usr/bin/env bash
# Installs what the build and the tests need that a fresh Debian machine lacks.
# As root it installs; anyone else is told the exact command to run.
set -euo pipefail

packages=(
  cmake g++ googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev clang-format
  g++-mingw-w64-x86-64-posix wine64 xvfb locales fonts-wqy-microhei fonts-wine
  imagemagick xdotool clang libclang-rt-14-dev strace xdelta3 gnuplot
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

# Wine reads its ANSI code page (936) from this locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
  else
    echo "The zh_CN.UTF-8 locale is missing. Run:" >&2
    echo "  sudo sed -i 's/^# *zh_CN.UTF-8/zh_CN.UTF-8/' /etc/locale.gen && sudo locale-gen" >&2
    exit 1
  fi
fi
