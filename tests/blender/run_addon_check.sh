#!/bin/sh
# Runs addon_check.py in a headless Blender with a user folder of its own, so
# installing the add-on touches nothing of the user's. Exits 77 (skipped)
# without Blender.
#   run_addon_check.sh ADDON.zip KLYX EXAMPLE TREE WORK
set -eu
blender=${BLENDER:-blender}
command -v "$blender" >/dev/null 2>&1 || { echo "blender not found; skipping"; exit 77; }
work=$5
rm -rf "$work"
mkdir -p "$work/config" "$work/scripts"
export BLENDER_USER_CONFIG="$work/config" BLENDER_USER_SCRIPTS="$work/scripts"
exec "$blender" -b --factory-startup --python-exit-code 1 \
  --python "$(dirname "$0")/addon_check.py" -- "$1" "$2" "$3" "$4" "$work"
