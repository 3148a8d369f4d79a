#!/usr/bin/env bash
# Makes a fresh Debian machine ready to build and test the firmware and its
# simulator. Idempotent: on a ready machine it checks and does nothing.
#
#   1. Debian packages: the 32-bit (multilib) compiler, CMake, Ninja, qemu-i386
#      (for kernels that do not run 32-bit programs), GoogleTest and Google
#      Benchmark for both ABIs, clang with libFuzzer (the fuzz targets),
#      ccache (rebuilds of unchanged sources), the serial tools used by
#      interop tests, ip and ping for the network interop tests (network
#      namespaces and TAP devices), tmux for the terminal check, tshark to
#      decode the recorded BLE air and the node's mDNS messages; the
#      Cortex-M toolchain (arm-none-eabi GCC, newlib and its C++ library)
#      and qemu-system-arm for the cortex-m4 preset and its emulator checks.
#   2. The lwIP and mbedTLS Debian source packages, fetched with apt-get source,
#      checked against the checksums pinned below and unpacked (with Debian's
#      patches) into third_party/.
#   3. The matter.js controller our Matter device is tested against
#      (tests/interop/matter/): `npm ci` from its lock file, skipped when the
#      installed tree already matches the lock. Node.js 20.19 or later with npm
#      must be on PATH (Debian 12's own nodejs is 18, too old for matter.js, so
#      it is not among the packages above; the machine brings Node.js 20).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
third_party="$top/third_party"

say() { printf '[setup] %s\n' "$*"; }
die() { printf '[setup] error: %s\n' "$*" >&2; exit 1; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || die "run as root or install sudo"
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# ---- pinned source packages: name version file sha256 ----------------------
LWIP_VERSION="2.1.3+dfsg1-2"
MBEDTLS_VERSION="2.28.3-1"
PINNED_SOURCES=(
  "lwip_2.1.3+dfsg1-2.dsc 8d8f944db8e6d542fc2d6f01559078fb1b5dda71651c67ee5fa3571ed1342c50"
  "lwip_2.1.3+dfsg1.orig.tar.xz 0a8276d09fc4e97bbba2f953d74af2388fc2195ea156be9d7589e297a68fde24"
  "lwip_2.1.3+dfsg1-2.debian.tar.xz c5a48413d362cc757032cdd58f528f75eb64ee781ca46ca24f010b49b0e62a90"
  "mbedtls_2.28.3-1.dsc a8bf91b5ffb40654efb0ebe0c962ac1e87b8eed5e104880982eaa70dd4bb33e3"
  "mbedtls_2.28.3.orig.tar.gz 3b4953aa55a681e084d31892d9904cc5328d6b4958ea57b90ae4b4f94ae69a8d"
  "mbedtls_2.28.3-1.debian.tar.xz 3e03c61f63c7bbcd0bf695b53e6663ab448cc2e15429cd67d0e4f32e699645a9"
)

PACKAGES=(
  build-essential gcc-multilib g++-multilib cmake ninja-build
  qemu-user dpkg-dev xz-utils ca-certificates python3 python3-serial
  iproute2 iputils-ping tmux openssl libssl-dev tshark
  clang libclang-rt-14-dev ccache
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
  libgtest-dev libgmock-dev libbenchmark-dev
  libqrencode-dev libqrencode-dev:i386
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm
)

# ---- 1. packages ------------------------------------------------------------
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

apt_updated=0
apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    say "apt-get update"
    $SUDO apt-get update -qq
    apt_updated=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture (32-bit test libraries)"
  $SUDO dpkg --add-architecture i386
  apt_updated=0
fi

if [ "${#missing[@]}" -gt 0 ]; then
  apt_update
  say "installing: ${missing[*]}"
  $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null \
    || die "apt-get install failed for: ${missing[*]}"
fi

# ---- 2. source packages -------------------------------------------------------
# A deb-src entry for the same archive and suites the machine already uses for
# binary packages, derived from its own apt sources.
ensure_deb_src() {
  if apt-cache showsrc lwip 2>/dev/null | grep -q "^Version: ${LWIP_VERSION}$"; then
    return
  fi
  local dst=/etc/apt/sources.list.d/vumo-deb-src
  if [ ! -e "$dst.sources" ] && [ ! -e "$dst.list" ]; then
    say "adding deb-src entries derived from the machine's apt sources"
    local tmp
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      case "$f" in *vumo-deb-src*) continue ;; esac
      # deb822 stanzas of plain binary archives become the same stanza for sources.
      awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Types:[^\n]*deb([ \n]|$)/ && !/deb-src/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
    done
    if [ -s "$tmp" ]; then
      $SUDO cp "$tmp" "$dst.sources"
    else
      grep -h -E '^deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
        | sed 's/^deb[[:space:]]/deb-src /' >"$tmp" || true
      [ -s "$tmp" ] || die "no Debian apt source found to derive a deb-src entry from"
      $SUDO cp "$tmp" "$dst.list"
    fi
    rm -f "$tmp"
  fi
  apt_updated=0
  apt_update
  apt-cache showsrc lwip 2>/dev/null | grep -q "^Version: ${LWIP_VERSION}$" \
    || die "the archive does not offer lwip ${LWIP_VERSION} as a source package"
}

verify() {
  local dir=$1 ok=1 entry file sum
  for entry in "${PINNED_SOURCES[@]}"; do
    file=${entry%% *}; sum=${entry##* }
    if [ ! -f "$dir/$file" ] || [ "$(sha256sum "$dir/$file" | cut -d' ' -f1)" != "$sum" ]; then
      ok=0
      [ -f "$dir/$file" ] && say "checksum mismatch: $file"
    fi
  done
  [ "$ok" -eq 1 ]
}

unpack() {  # dsc, target directory name
  local dsc=$1 dest=$2
  if [ -f "$third_party/$dest/.unpacked" ]; then return; fi
  say "unpacking $dsc into third_party/$dest"
  rm -rf "${third_party:?}/$dest"
  (cd "$third_party" && dpkg-source --no-check -x "downloads/$dsc" "$dest" >/dev/null)
  touch "$third_party/$dest/.unpacked"
}

mkdir -p "$third_party/downloads"
if ! verify "$third_party/downloads"; then
  ensure_deb_src
  say "fetching source packages lwip=${LWIP_VERSION} mbedtls=${MBEDTLS_VERSION}"
  (cd "$third_party/downloads" && apt-get source --download-only -qq \
      "lwip=${LWIP_VERSION}" "mbedtls=${MBEDTLS_VERSION}" 2>&1 | grep -v -E 'unsandboxed|^$' || true)
  verify "$third_party/downloads" || die "source packages do not match the pinned checksums; delete third_party/downloads and retry"
fi
unpack "lwip_${LWIP_VERSION}.dsc" lwip
unpack "mbedtls_${MBEDTLS_VERSION}.dsc" mbedtls

# ---- 3. the matter.js test peer -------------------------------------------------
matter_peer="$top/tests/interop/matter"
# True when node_modules holds exactly the packages, versions and integrity
# hashes of package-lock.json (npm writes what it installed to
# node_modules/.package-lock.json).
matter_peer_installed() {
  [ -f "$matter_peer/node_modules/.package-lock.json" ] || return 1
  node -e '
    const read = (f) => JSON.parse(require("fs").readFileSync(f, "utf8")).packages;
    const want = read(process.argv[1]), have = read(process.argv[2]);
    delete want[""];
    const key = (p) => p && `${p.version} ${p.integrity}`;
    const names = new Set([...Object.keys(want), ...Object.keys(have)]);
    for (const n of names) if (key(want[n]) !== key(have[n])) process.exit(1);
  ' "$matter_peer/package-lock.json" "$matter_peer/node_modules/.package-lock.json" 2>/dev/null
}
command -v node >/dev/null && command -v npm >/dev/null \
  || die "node and npm are needed for the matter.js test peer: install Node.js 20.19 or later with npm (e.g. NodeSource's nodejs 20 package), then run scripts/setup.sh again"
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' \
  || die "Node.js $(node --version) is too old for matter.js 0.17.9: install Node.js 20.19 or later, then run scripts/setup.sh again"
if ! matter_peer_installed; then
  say "installing the matter.js test peer (npm ci in tests/interop/matter)"
  (cd "$matter_peer" && npm ci --no-audit --no-fund --loglevel=error) \
    || die "npm ci failed in tests/interop/matter: check that the npm registry is reachable (npm ping), then run scripts/setup.sh again"
  matter_peer_installed || die "tests/interop/matter/node_modules does not match package-lock.json after npm ci: delete that node_modules and run scripts/setup.sh again"
fi

say "ready"
