# The --help text as help2man should read it: a command whose synopsis does not fit on one
# line continues it on the next, indented less than the description column
# ("  record --file PATH ...\n         [--format dat|csv]"); help2man would make the second
# line an item of its own. Such a continuation is joined to the synopsis line before it.
held != "" {
    if (match($0, /^ +[^ ]/) && RLENGTH >= 4 && RLENGTH <= 21) {
        sub(/^ +/, "")
        held = held " " $0
        next
    }
    print held
    held = ""
}
/^  [a-z][^ ]*( [^ ]+)*$/ { held = $0; next }
{ print }
END { if (held != "") print held }
