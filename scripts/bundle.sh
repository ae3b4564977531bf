#!/usr/bin/env bash
# Makes a self-contained, relocatable launcher directory from a build:
#   OUT/launcher              the executable (its DT_RPATH is $ORIGIN/launcher-libs)
#   OUT/qt.conf               points Qt at the bundled plugins
#   OUT/launcher-libs/        Qt, curl, OpenSSL, bzip2, pugixml and the other shared libraries a
#                             player's system may lack (RPATH $ORIGIN)
#   OUT/launcher-libs/plugins Qt's platform plugins: xcb, offscreen and, if installed, wayland
# Left to the player's system: the C library and the compiler's runtime, the graphics driver
# stack (GL/EGL/DRM), the X11, xcb, D-Bus, fontconfig and freetype libraries every desktop has.
# Configure the copy with setforge and skin it with packtool as usual; build with
# -DLAUNCHER_NEWS=OFF (the default without a news address) to leave Qt WebEngine out.
# Usage: scripts/bundle.sh BUILD_DIR OUT_DIR
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/bundle.sh BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=$2
launcher=$build/src/app/launcher
[ -x "$launcher" ] || { echo "bundle.sh: no launcher in $build (build the launcher target)" >&2; exit 1; }
command -v patchelf >/dev/null || { echo "bundle.sh: patchelf is missing (scripts/setup.sh installs it)" >&2; exit 1; }
if grep -q '^LAUNCHER_NEWS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "bundle.sh: note: this build has the news view; Qt WebEngine goes into the bundle too" >&2
fi

# What a player's system provides (and must, for drivers and the session to match).
system_lib() {
    case $1 in
        linux-vdso.so.*|ld-linux*|libc.so.*|libm.so.*|libdl.so.*|librt.so.*|libpthread.so.*|\
        libresolv.so.*|libutil.so.*|libstdc++.so.*|libgcc_s.so.*|\
        libGL.so.*|libGLX.so.*|libGLdispatch.so.*|libOpenGL.so.*|libEGL.so.*|libgbm.so.*|\
        libdrm.so.*|libX11.so.*|libX11-xcb.so.*|libxcb.so.*|libXau.so.*|libXdmcp.so.*|\
        libdbus-1.so.*|libsystemd.so.*|libfontconfig.so.*|libfreetype.so.*|libexpat.so.*|\
        libz.so.*|libwayland-client.so.*|libwayland-cursor.so.*|libwayland-egl.so.*)
            return 0 ;;
    esac
    return 1
}

rm -rf "$out"
mkdir -p "$out/launcher-libs/plugins"
out=$(cd "$out" && pwd)
libs=$out/launcher-libs
cp "$launcher" "$out/launcher"

qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
plugins=("$qt_plugins/platforms/libqxcb.so" "$qt_plugins/platforms/libqoffscreen.so")
for dir in xcbglintegrations platforminputcontexts; do
    [ -d "$qt_plugins/$dir" ] && plugins+=("$qt_plugins/$dir"/*.so)
done
if [ -e "$qt_plugins/platforms/libqwayland-generic.so" ]; then
    plugins+=("$qt_plugins"/platforms/libqwayland-*.so)
    for dir in wayland-shell-integration wayland-decoration-client wayland-graphics-integration-client; do
        [ -d "$qt_plugins/$dir" ] && plugins+=("$qt_plugins/$dir"/*.so)
    done
fi
for plugin in "${plugins[@]}"; do
    relative=${plugin#"$qt_plugins"/}
    mkdir -p "$libs/plugins/$(dirname "$relative")"
    cp "$plugin" "$libs/plugins/$relative"
    # plugins/<kind>/x.so finds its libraries two levels up.
    patchelf --set-rpath '$ORIGIN/../..' "$libs/plugins/$relative"
done

# Every library the launcher and the plugins load, directly or not, as this system resolves it.
ldd "$launcher" "${plugins[@]}" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' | sort -u |
while read -r name path; do
    system_lib "$name" && continue
    [ -e "$libs/$name" ] && continue
    cp -L "$path" "$libs/$name"
    chmod u+w "$libs/$name"
    patchelf --set-rpath '$ORIGIN' "$libs/$name"
done

cat > "$out/qt.conf" <<'CONF'
[Paths]
Prefix = launcher-libs
Plugins = plugins
CONF
echo "bundle.sh: $(find "$libs" -name '*.so*' | wc -l) libraries and plugins in $out" >&2
