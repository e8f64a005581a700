#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
# libtelnet-dev: the telnet line, linked from its archive with zlib's (zlib1g-dev); libvterm-dev: the tests render what a caller receives;
# telnet, socat, picocom: the real clients and cables the line tests use.
# python3: the check that no include closes a circle.
# libcurl4-openssl-dev and nlohmann-json3-dev: ENiGMA's node list over HTTP and its JSON; curl: the HTTP
# store's benchmark floor.
# libinih-dev: the sysop's settings file of a drop-file launch.
# libmosquitto-dev: a broker's node pushes (MQTT); mosquitto, mosquitto-clients: the real broker the tests start,
# and the plain subscriber the benchmark measures beside the door.
pkgs=(g++ cmake ninja-build pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev tmux
      e2fsprogs dosfstools libtelnet-dev zlib1g-dev libvterm-dev telnet socat picocom python3 libcurl4-openssl-dev
      nlohmann-json3-dev curl libinih-dev libmosquitto-dev mosquitto mosquitto-clients)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
