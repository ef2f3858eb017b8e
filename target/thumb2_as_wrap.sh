#!/bin/sh
# gcc -wrapper front for the thumb2 variants: only the assembler goes through the rewriting
# script (see thumb2_split_dual.py); the compiler and linker run as they are, without the
# cost of an interpreter start each.
#     thumb2_as_wrap.sh PYTHON SCRIPT COMMAND [ARG...]
py=$1
script=$2
shift 2
case "${1##*/}" in
as | *-as) exec "$py" "$script" "$@" ;;
*) exec "$@" ;;
esac
