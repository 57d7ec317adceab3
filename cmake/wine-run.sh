#!/bin/sh
# Runs a cross-built program under Wine, quietly; the wineserver is started by the caller.
WINEDEBUG=${WINEDEBUG:--all} exec wine "$@"
