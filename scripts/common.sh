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
