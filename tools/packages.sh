# Debian packages the build and the tests need; sourced by run.sh and test.sh.
# Installs only what is missing, as root or through sudo.

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libpng-dev libtiff-dev libssl-dev
                libfontconfig1-dev qt6-base-dev)
TEST_PACKAGES=(googletest libgtest-dev qpdf mupdf-tools ghostscript poppler-data python3 clang-14
               libclang-rt-14-dev libopenjp2-tools libjpeg-turbo-progs libtiff-tools t1utils
               fonts-urw-base35 fonts-cantarell fonts-dejavu-core fonts-dejavu-extra jbig2dec
               fonts-liberation2 fonts-wqy-zenhei python3-fonttools fontconfig)

ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}
