#!/usr/bin/env bash
# Installs what the build and the tests need that a fresh Debian machine lacks.
# As root it installs; anyone else is told the exact command to run.
set -euo pipefail

packages=(
  cmake g++ googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev libxxhash-dev clang-format
  g++-mingw-w64-x86-64-posix wine64 xvfb locales fonts-wqy-microhei fonts-wine
  imagemagick xdotool clang libclang-rt-14-dev strace xdelta3 gnuplot osslsigncode openssl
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

# Wine reads its ANSI code page from the locale: 936 (zh_CN) for every test, 1252
# (en_US) and 932 (ja_JP) for the tests of other Windows languages.
locales=(zh_CN.UTF-8 en_US.UTF-8 ja_JP.UTF-8)
absent=()
for l in "${locales[@]}"; do
  locale -a 2>/dev/null | grep -qix "${l%.UTF-8}.utf-\?8" || absent+=("$l")
done
if ((${#absent[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    for l in "${absent[@]}"; do
      sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
      grep -q "^$l UTF-8" /etc/locale.gen || echo "$l UTF-8" >>/etc/locale.gen
    done
    locale-gen >/dev/null
  else
    echo "The locales ${absent[*]} are missing. Run:" >&2
    for l in "${absent[@]}"; do
      echo "  sudo sed -i 's/^# *$l/$l/' /etc/locale.gen" >&2
    done
    echo "  sudo locale-gen" >&2
    exit 1
  fi
fi
