#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Le Kest needs.
# Idempotent: when every package is already installed it returns at once.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6opengl6-dev libgl-dev
  qt6-charts-dev qt6-pdf-dev qt6-svg-dev libqscintilla2-qt6-dev
  # Qt's own texts (file dialogs, the calendar) in the interface's language
  qt6-translations-l10n
  # database
  libpq-dev postgresql-15 postgresql-contrib postgresql-client-15 postgresql-common
  # file formats and crypto
  libpugixml-dev libzip-dev libxlsxwriter-dev libfreexl-dev libqrencode-dev libqpdf-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # running windows without a display, fonts for offscreen rendering; the
  # Liberation faces stand for the families reports name (Arial, Times New
  # Roman, Courier New) with the same metrics, so a report is laid out alike on
  # every machine
  xvfb xauth fonts-dejavu-core fonts-liberation2
  # certificates made by the TLS tests
  openssl
  # office files checked the way a user opens them (LibreOffice headless),
  # PDF read back as text and metadata
  libreoffice-calc-nogui libreoffice-writer-nogui poppler-utils python3
  # XML files checked for well-formedness by a reader that is not ours
  libxml2-utils
  # QR codes read back from a rendered page
  zbar-tools
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
