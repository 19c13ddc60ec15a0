# Sourced after scripts/wine-env.sh by the scripts that run the Windows suite: makes the
# conditions that single tests ask for through cmake/wine-run.sh, beside the main prefix.
#   wine_conditions_start   a 144-DPI prefix and a folder holding a folder's link; as
#                           root also the unprivileged test user with its own prefix,
#                           a folder owned by another user (root), a small tmpfs for
#                           full-disk tests, and a ramfs (a volume that states no size)
#   wine_conditions_stop    ends their servers and detaches the tmpfs
# Everything is made once and reused; tests/README.md says how tests use it.

_wc_wineserver=$(dirname "$WINE")/wineserver
_wc_tree=$(dirname "$WINEPREFIX")
export VARDELM_TEST_USER=vardelm-test
_wc_user_started=

# Runs a Wine tool on prefix $1 as user $2 (empty: as ourselves), quietly.
_wc_as() {
  local prefix=$1 user=$2
  shift 2
  if [[ -n $user ]]; then
    runuser -u "$user" -- env WINEPREFIX="$prefix" "$@" </dev/null >/dev/null 2>&1
  else
    env WINEPREFIX="$prefix" "$@" </dev/null >/dev/null 2>&1
  fi
}

# Creates prefix $1 for user $2 once (as wine_env_start does), then starts its server.
_wc_prefix_up() {
  local prefix=$1 user=$2
  _wc_as "$prefix" "$user" "$_wc_wineserver" -k || true
  _wc_as "$prefix" "$user" "$_wc_wineserver" -w || true
  if [[ ! -f $prefix/system.reg ]]; then
    _wc_as "$prefix" "$user" "$WINE" wineboot -i
    _wc_as "$prefix" "$user" "$_wc_wineserver" -w || true
    _wc_as "$prefix" "$user" "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' \
      /v Managed /d N /f
    _wc_as "$prefix" "$user" mkdir -p "$prefix/drive_c/windows/Fonts"
    _wc_as "$prefix" "$user" cp -f /usr/share/wine/fonts/marlett.ttf \
      "$prefix/drive_c/windows/Fonts/" || true
    _wc_as "$prefix" "$user" "$_wc_wineserver" -w || true
  fi
  _wc_as "$prefix" "$user" "$_wc_wineserver" -p
  _wc_as "$prefix" "$user" "$WINE" wineboot || true
}

# The Windows path of a Unix path (Wine's Z: drive is the Unix root).
_wc_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

wine_conditions_start() {
  # A display scale of 150 %: Wine reads LogPixels when a process starts.
  local dpi=$WINEPREFIX-dpi144
  _wc_prefix_up "$dpi" ""
  _wc_as "$dpi" "" "$WINE" reg add 'HKCU\Control Panel\Desktop' \
    /v LogPixels /t REG_DWORD /d 144 /f

  # A folder out\data that is a link to the folder outside beside it, made on the Unix
  # side: Wine shows it as a folder that is a reparse point, the nearest it comes to a
  # junction (it makes neither junctions nor symbolic links itself). Made anew each time.
  local folderLink=$_wc_tree/folder-link
  rm -rf "$folderLink"
  mkdir -p "$folderLink/out" "$folderLink/outside"
  ln -s ../outside "$folderLink/out/data"
  export VARDELM_FOLDER_LINK_DIR
  VARDELM_FOLDER_LINK_DIR=$(_wc_windows_path "$folderLink")
  [[ $(id -u) -eq 0 ]] || return 0

  # Root ignores permissions, and Wine refuses a prefix owned by someone else: the
  # permission tests run as this user in its own prefix.
  (
    flock 9
    id -u "$VARDELM_TEST_USER" >/dev/null 2>&1 ||
      useradd --system --create-home --home-dir /var/lib/$VARDELM_TEST_USER \
        --shell /usr/sbin/nologin "$VARDELM_TEST_USER"
  ) 9>/run/vardelm-test-user.lock
  if ! runuser -u "$VARDELM_TEST_USER" -- test -r "$_wc_tree/bin" -a -x "$_wc_tree/bin"; then
    echo "wine-conditions.sh: $VARDELM_TEST_USER cannot read $_wc_tree/bin; make the" \
      "build tree and the folders above it readable by others (chmod o+rx)" >&2
    return 1
  fi
  export VARDELM_TEST_USER_PREFIX=$_wc_tree/wineprefix-$VARDELM_TEST_USER
  mkdir -p "$VARDELM_TEST_USER_PREFIX"
  chown "$VARDELM_TEST_USER:" "$VARDELM_TEST_USER_PREFIX"
  # The display of wine-env.sh takes local clients of any user.
  _wc_prefix_up "$VARDELM_TEST_USER_PREFIX" "$VARDELM_TEST_USER"
  _wc_user_started=1

  # A folder and archive the test user may read but not write, as under Program Files.
  local foreign=$_wc_tree/foreign-owned
  mkdir -p "$foreign"
  printf 'An archive owned by root: the test user may only read it.\n' >"$foreign/Data.qpk"
  chown -R root:root "$foreign"
  chmod 755 "$foreign"
  chmod 644 "$foreign/Data.qpk"
  export VARDELM_FOREIGN_DIR
  VARDELM_FOREIGN_DIR=$(_wc_windows_path "$foreign")

  # A small disk for full-disk tests, writable by root and by the test user.
  local disk=$_wc_tree/small-disk
  mkdir -p "$disk"
  mountpoint -q "$disk" && umount -l "$disk"
  if mount -t tmpfs -o "size=2m,nosuid,nodev,mode=0755,uid=$(id -u "$VARDELM_TEST_USER")" \
    vardelm-small-disk "$disk"; then
    export VARDELM_SMALL_DISK
    VARDELM_SMALL_DISK=$(_wc_windows_path "$disk")
    # A game folder on the large disk whose Data.qpk is the small disk's: the free
    # space is measured where the folder lies, so only the append finds the disk full.
    local linked=$_wc_tree/small-disk-linked
    rm -rf "$linked"
    mkdir -p "$linked"
    ln -s "$disk/Data.qpk" "$linked/Data.qpk"
    export VARDELM_SMALL_DISK_LINKED
    VARDELM_SMALL_DISK_LINKED=$(_wc_windows_path "$linked")
  fi

  # A volume that states no size (statfs gives no block counts, as some FUSE file
  # systems do): its free space is no figure.
  local sizeless=$_wc_tree/sizeless-disk
  mkdir -p "$sizeless"
  mountpoint -q "$sizeless" && umount -l "$sizeless"
  if mount -t ramfs -o mode=1777 vardelm-sizeless-disk "$sizeless"; then
    export VARDELM_SIZELESS_DISK
    VARDELM_SIZELESS_DISK=$(_wc_windows_path "$sizeless")
  fi
}

wine_conditions_stop() {
  _wc_as "$WINEPREFIX-dpi144" "" "$_wc_wineserver" -k || true
  if [[ -n $_wc_user_started ]]; then
    _wc_as "$VARDELM_TEST_USER_PREFIX" "$VARDELM_TEST_USER" "$_wc_wineserver" -k || true
  fi
  local disk
  for disk in small-disk sizeless-disk; do
    if mountpoint -q "$_wc_tree/$disk" 2>/dev/null; then
      umount -l "$_wc_tree/$disk" || true
    fi
  done
}
