#!/usr/bin/python3
"""Checks an iCalendar file with the icalendar package, independently of the writer.

Prints one line per problem and exits 1 when there is any; exits 3 when icalendar is missing.
"""
import sys

try:
    from icalendar import Calendar
except ImportError:
    print("icalendar is not installed")
    sys.exit(3)

raw = open(sys.argv[1], "rb").read()
problems = []
lines = raw.split(b"\r\n")
if lines[-1] != b"":
    problems.append("the file does not end in CRLF")
for number, line in enumerate(lines[:-1], 1):
    if b"\n" in line or b"\r" in line:
        problems.append(f"line {number}: a bare line break")
    if len(line) > 75:
        problems.append(f"line {number}: {len(line)} octets, more than 75 (not folded)")

cal = Calendar.from_ical(raw)
if cal.name != "VCALENDAR":
    problems.append("the top component is not VCALENDAR")
for key in ("PRODID", "VERSION"):
    if key not in cal:
        problems.append(f"VCALENDAR lacks {key}")
entries = 0
for comp in cal.walk():
    for error in comp.errors:
        problems.append(f"{comp.name}: {error}")
    if comp.name in ("VEVENT", "VTODO"):
        entries += 1
        for key in ("UID", "DTSTAMP"):
            if key not in comp:
                problems.append(f"{comp.name} lacks {key}")
        end_key = "DTEND" if comp.name == "VEVENT" else "DUE"
        if end_key in comp and "DURATION" in comp:
            problems.append(f"{comp.name} has both {end_key} and DURATION")
        if "DTSTART" in comp and end_key in comp:
            if comp.decoded(end_key) < comp.decoded("DTSTART"):
                problems.append(f"{comp.name} {comp.get('UID')}: ends before it starts")
    if comp.name == "VALARM":
        for key in ("ACTION", "TRIGGER"):
            if key not in comp:
                problems.append(f"VALARM lacks {key}")
        if str(comp.get("ACTION")) == "DISPLAY" and "DESCRIPTION" not in comp:
            problems.append("a DISPLAY VALARM lacks DESCRIPTION")
for p in problems:
    print(p)
print(f"entries: {entries}")
sys.exit(1 if problems else 0)
