#!/usr/bin/env python3
"""Reads the JUnit file that ctest --output-junit writes; the one reader of
it for the scripts.

  junit.py summary FILE    the tests, failures and skips on one line, and on
                           the next the JDKs that ran the Java suites
  junit.py tests FILE      a line a test, tab-separated: its status (run,
                           fail, notrun or disabled), its name and, for one
                           that did not run, the reason its output gives
  junit.py failures FILE   each failed test with the head of its output, then
                           ctest's counts

Ends with status 1 for a wrong call (printing this) and when FILE cannot be
read as ctest's JUnit file.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def skip_reason(output):
    """What a skipped test said of why: GoogleTest prints the place of the
    skip, then the reason up to its [  SKIPPED ] line; a script's last line
    says it."""
    lines = [line.strip() for line in output.splitlines()]
    for at, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = []
            for text in lines[at + 1 :]:
                if text.startswith("[  SKIPPED ]"):
                    break
                reason.append(text)
            return " ".join(" ".join(reason).split())
    said = [line for line in lines if line]
    return said[-1] if said else ""


def summary(suite):
    print(suite.get("tests"), suite.get("failures"), suite.get("skipped"))
    names = (case.get("name") for case in suite.iter("testcase"))
    found = (re.match(r"java\.(.+?)(\.bundled)?\.jni\.", name) for name in names)
    print(" ".join(sorted({match.group(1) for match in found if match})))


def tests(suite):
    for case in suite.iter("testcase"):
        status = case.get("status")
        reason = "" if status in ("run", "fail") else skip_reason(case.findtext("system-out") or "")
        print(status, case.get("name"), reason, sep="\t")


def failures(suite):
    for case in suite.iter("testcase"):
        if case.get("status") == "fail":
            print("--- " + case.get("name"))
            output = case.findtext("system-out") or ""
            print("\n".join(output.splitlines()[:40]))
    print(f"ctest: {suite.get('failures')} of {suite.get('tests')} tests failed, {suite.get('skipped')} skipped")


if __name__ == "__main__":
    readers = {"summary": summary, "tests": tests, "failures": failures}
    if len(sys.argv) != 3 or sys.argv[1] not in readers:
        sys.exit(__doc__)
    readers[sys.argv[1]](ElementTree.parse(sys.argv[2]).getroot())
