# Sourced by the scripts: installs the Debian packages the build needs, only when missing.
QVZ_PACKAGES="cmake g++ make ninja-build libgtest-dev python3 gcc-arm-none-eabi binutils-arm-none-eabi \
libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-user libxml2-utils clang libclang-rt-dev time"
# Optional: the tests that use them skip when they are absent, so a machine that cannot
# install them still builds and passes. libc6-armhf-cross: real-world shared libraries.
QVZ_OPTIONAL_PACKAGES="libc6-armhf-cross"

ensure_packages() {
    local missing=() optional=()
    for p in $QVZ_PACKAGES "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    for p in $QVZ_OPTIONAL_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || optional+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    elif ! $sudo apt-get update -qq; then
        echo "optional packages not installed: ${optional[*]}"
        return 0
    fi
    [ ${#optional[@]} -eq 0 ] && return 0
    echo "installing (optional): ${optional[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${optional[@]}" ||
        echo "optional packages not installed: ${optional[*]}"
}
