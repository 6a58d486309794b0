# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the scripts in this folder: package installation and the build.
# shellcheck shell=bash

LX40_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages that building and running the program needs, with Qt 6; and those that a build
# with Qt 5 needs besides (scripts/test --qt=5).
LX40_BUILD_PACKAGES=(cmake make g++ pkg-config libudev-dev libsqlite3-dev qt6-base-dev qt6-base-dev-tools
    qt6-qpa-plugins)
LX40_QT5_PACKAGES=(qtbase5-dev qtbase5-dev-tools libqt5svg5-dev)
# Further packages that the tests need: umockdev for the Linux host, hidapi as a second client,
# Xvfb for the program on a virtual X server, D-Bus with the AT-SPI bus and its Python bindings
# to read the window as assistive technology does, qemu with a kernel for the checks against the
# real kernel's uhid and hidraw, dpkg-dev and udev for installing the Debian package there, and
# poppler's tools to read back the pages lx40ctl report draws.
LX40_TEST_PACKAGES=(umockdev libumockdev-dev libhidapi-dev xvfb xauth x11-utils
    dbus dbus-x11 at-spi2-core gir1.2-atspi-2.0 python3-gi
    qemu-system-x86 busybox-static cpio kmod linux-image-amd64 dpkg-dev udev poppler-utils)
# Further packages that making and checking the Debian package needs (scripts/package).
LX40_PACKAGE_PACKAGES=(dpkg-dev lintian appstream desktop-file-utils)
# Packages the demo needs on a machine without a display server.
LX40_DEMO_PACKAGES=(xvfb xauth)

# The Windows build (scripts/test --windows, scripts/package --windows) and nothing else: MinGW-w64
# with POSIX threads, Ninja, and Debian's Qt host tools with dpkg-source for building Qt for
# Windows from Debian's source, and SQLite from Debian's with Tcl (scripts/windows-qt); Wine with umockdev and Xvfb for the tests,
# and Tesseract to read the window's status bar from a picture of it; NSIS and zip for the
# installer and the archive.
LX40_WINDOWS_QT_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev
    qt6-base-dev-tools dpkg-dev xz-utils perl libsqlite3-dev tcl make gcc)
LX40_WINDOWS_PACKAGES=("${LX40_WINDOWS_QT_PACKAGES[@]}" wine64 wine umockdev xvfb xauth
    x11-utils tesseract-ocr tesseract-ocr-eng nsis zip)

# How Qt for Windows is configured: shared libraries, Release, only Core, Gui, Widgets, Test and
# the Windows platform plugin with the .ico reader for the window's icon. Debian's tarball lacks
# the wintab sources, so tablet events go. OpenGL stays: this Qt's Windows plugin does not build
# without it, and it loads opengl32 only when asked. moc, rcc and uic come from the build machine.
LX40_WINDOWS_QT_HOST=(-DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
LX40_WINDOWS_QT_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    "${LX40_WINDOWS_QT_HOST[@]}"
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_tabletevent=OFF -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_zstd=OFF
    -DFEATURE_androiddeployqt=OFF)

# What the cache holds besides Qt's own install: its licences (licenses/qt6-base) and SQLite
# (lib/libsqlite3.a, include/, licenses/sqlite3). Changing this makes a new build.
LX40_WINDOWS_QT_LAYOUT=3

# lx40_windows_qt_version: the Debian version of the qt6-base source that the installed host
# tools were built from, which the Windows build must match.
lx40_windows_qt_version() {
    dpkg-query -W -f='${source:Version}' qt6-base-dev-tools
}

# lx40_windows_sqlite_version: the Debian version of the sqlite3 source that the build machine's
# own SQLite comes from, which the Windows one is built from too.
lx40_windows_sqlite_version() {
    dpkg-query -W -f='${source:Version}' libsqlite3-dev
}

# lx40_windows_qt_prefix: where Qt for Windows lies in the cache: named after its version and a
# hash of the options, the toolchain file and the compiler's version.
lx40_windows_qt_prefix() {
    local cache="${LX40_WINDOWS_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lx40-config}"
    # Each step checked: set -e does not reach into a command substitution, and a prefix made of
    # a missing version would name the wrong build.
    local qt sqlite key
    qt="$(lx40_windows_qt_version)" || return
    sqlite="$(lx40_windows_sqlite_version)" || return
    key="$({
        printf '%s\n' "layout $LX40_WINDOWS_QT_LAYOUT" "sqlite3 $sqlite" \
            "${LX40_WINDOWS_QT_OPTIONS[@]}"
        cat "$LX40_ROOT/cmake/mingw-w64-x86_64.cmake"
        x86_64-w64-mingw32-g++-posix -dumpfullversion
    } | sha256sum | cut -c1-12)" || return
    echo "$cache/qt-$qt-mingw-w64-x86_64-$key"
}

# lx40_install_packages PKG...: installs those of the packages that are missing.
lx40_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing Debian packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# lx40_build DIR [CMAKE ARGS...]: configures and builds the project into DIR.
lx40_build() {
    local dir="$1"
    shift
    cmake -S "$LX40_ROOT" -B "$dir" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# lx40_windows_build DIR system|own [CMAKE ARGS...]: cross-builds the project for Windows into
# DIR, against Qt for Windows from the cache (made first where it is missing). "system": the
# programs that call the operating system (lx40-config.exe, lx40ctl.exe); "own": the demo on the
# project's own platform layer.
lx40_windows_build() {
    local dir="$1" platform="$2"
    shift 2
    local qt
    qt="$("$LX40_ROOT/scripts/windows-qt")"
    # Configured against another Qt for Windows (its options changed): anew, since CMake keeps
    # where it found the old one.
    if [ -f "$dir/CMakeCache.txt" ] &&
        ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    cmake -G Ninja -S "$LX40_ROOT" -B "$dir" \
        -DCMAKE_TOOLCHAIN_FILE="$LX40_ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DLX40_WINDOWS_QT_PREFIX="$qt" \
        "${LX40_WINDOWS_QT_HOST[@]}" \
        -DLX40_WINDOWS_PLATFORM="$platform" "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}
