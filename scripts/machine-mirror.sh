#!/usr/bin/env bash
# Prints the Debian archive the machine's own package sources name (the first URI of a
# "deb" source that is not a security archive), read from /etc/apt/sources.list.d/*.sources
# (deb822) or, on a machine that has only those, from /etc/apt/sources.list and
# /etc/apt/sources.list.d/*.list. Prints nothing and exits 1 when none is configured: the
# scripts never fall back to an address of their own. Usage: scripts/machine-mirror.sh
# [--security] (--security: the security archive instead; APT_ETC names another directory
# than /etc/apt, for a check).
set -euo pipefail
etc=${APT_ETC:-/etc/apt}
want=main
[ "${1:-}" = --security ] && want=security
{
  for f in "$etc"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # One stanza a paragraph; disabled stanzas and security archives are passed over.
    awk 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; types = ""; suites = ""; off = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] }
          if ($i ~ /^Types:/) types = $i " "
          if ($i ~ /^Suites:/) suites = $i
          if ($i ~ /^Enabled:[ \t]*no/) off = 1
        }
        if (uri != "" && types ~ /[ \t]deb[ \t]/ && !off && ((suites ~ /-security/) == (want == "security"))) print uri }' want=$want "$f"
  done
  for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk '$1 == "deb" { i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if (($(i + 1) ~ /-security/) == (want == "security")) print $i }' want=$want "$f"
  done
} | head -n 1 | grep . || exit 1
