#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent: runs `apt-get update` at most once and installs only what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache mold git
  # core libraries
  libsqlite3-dev libfmt-dev nlohmann-json3-dev libssl-dev uuid-dev libicu-dev libpugixml-dev
  # decoding and images
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libstb-dev
  # time stretching and pitch shifting (Rubber Band 3)
  librubberband-dev
  # sample-rate conversion of offline renders; FFT for the own time stretchers
  libsoxr-dev libfftw3-dev
  # lock-free single-producer, single-consumer queues to and from the audio thread
  libreaderwriterqueue-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # tools the tests and benchmarks use to make fixtures
  ffmpeg sox rubberband-cli
  # the other program the library tests run on a library while this one writes to it
  sqlite3
  # the import benchmark's peer (bench/import_bench.sh)
  libimage-exiftool-perl
  # the metadata writer's test reads written files back with it (and ffprobe, exiftool)
  mediainfo
  # the desktop trash (GIO)
  libglib2.0-dev
  # GUI program
  libsdl2-dev libimgui-dev libgl-dev fonts-noto-cjk xvfb xauth
  # the painting layer: the interface font in five weights with its Greek and Cyrillic, and
  # the Noto script faces the atlas bakes names from (Arabic, Hebrew, …: fonts-noto-core;
  # Chinese, Japanese and Korean: fonts-noto-cjk above), found with their charsets through
  # fontconfig behind ImGui's FreeType builder; the icons' SVG rasteriser
  # (librsvg); Mesa's software OpenGL for the headless screenshots under xvfb
  fonts-noto-core libfontconfig-dev libfreetype-dev librsvg2-dev libgl1-mesa-dri
  # the journey tests: X input (XTest) into the real window and screenshots from the X server;
  # a window manager on their X server, which minimises, restores, sizes and maximises the
  # window as a desktop does
  libx11-dev libxtst-dev openbox
  # the clipboard tells which X client read its file list by the resource-id mask of the
  # connection setup (XCB); the clipboard spot's tests follow CLIPBOARD's owner through XFIXES
  # as a clipboard history manager does
  libxcb1-dev libxfixes-dev
  # the click-to-sound benchmark's sound server: a PulseAudio of its own with a null sink,
  # played into through SDL's pulseaudio driver
  pulseaudio
  # the VST3 interface headers of the plug-in host helper and its test plug-ins
  juce-modules-source-data
  # the AI model packs: the HTTPS client, the archive reader (and bsdtar, the unpacking
  # benchmark's peer), the loopback HTTPS server of the download tests
  libcurl4-openssl-dev libarchive-dev libarchive-tools libcpp-httplib-dev
  # data the build embeds, and Debian's Python that makes the word-form table from it
  hunspell-en-us python3
  # the Reaper companion's tests run it under both Lua versions it supports
  lua5.4 lua5.3
  # the Premiere and Audition panel scripts' tests run them under Node as their host would
  nodejs
  # the similarity encoder's independent check: the acoustic vector worked out again in NumPy
  python3-numpy
  # the Pro Tools scripting client: gRPC and protocol buffers, and the compilers of its stubs
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  # the plug-in editor window of the helper (Xlib, cairo) and its tests' clicks and screenshots
  libcairo2-dev xdotool x11-apps
  # the translate worker's tests: the spreadsheet glossary route and real WAV reading
  python3-pandas python3-openpyxl python3-soundfile
  # the built-in search dictionary, embedded gzip-compressed and inflated at start-up
  zlib1g-dev
  # the largest-feedback benchmark's peer, posting the same bytes to the same fake service
  curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: missing packages (${missing[*]}) and not root; install them first" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
