# Wine turns Linux file names into Windows ones through the locale's character set: without a
# UTF-8 locale (a container, a shell started with env -i) a name such as "C:\Jörg kit" reaches
# Windows programs garbled. Sourced by the scripts that run Wine; keeps a UTF-8 locale the caller
# chose, else takes C.UTF-8, which every Debian has.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi
