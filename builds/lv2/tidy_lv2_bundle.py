#!/usr/bin/env python3
"""Tidies the Turtle files JUCE's LV2 helper writes into a bundle, so that the
bundle describes itself the way the LV2 specifications (and lv2_validate) ask:

- parameters carry no port properties (lv2:portProperty is for ports);
- a maintainer without an e-mail address gets no empty foaf:mbox (an empty
  IRI names the Turtle file itself);
- the plug-in is also a doap:Project, the subject doap:maintainer and
  doap:release describe;
- the UI lists ui:noUserResize as a feature and opts:interface as extension
  data, not the other way round;
- manifest.ttl states the plug-in's version, so hosts can show it without
  loading the plug-in's data, and declares the property its presets store
  the program number under.

Usage: tidy_lv2_bundle.py BUNDLE_FOLDER VERSION
"""

import pathlib
import re
import sys


def tidy_plugin(text: str) -> str:
    # Parameter descriptions begin at column 0 with "plug:"; their port
    # properties sit one tab in (ports nest theirs two tabs deep).
    text = re.sub(r"^\tlv2:portProperty lv2:enumeration[^\n]*\n", "", text, flags=re.M)
    text = re.sub(r"^\t\tfoaf:mbox <> ;\n", "", text, flags=re.M)
    text = re.sub(r"^(\ta lv2:(?:Instrument)?Plugin) ;$", r"\1 , doap:Project ;", text, count=1, flags=re.M)
    return text


def tidy_ui(text: str) -> str:
    def remove_from_list(block_name: str, item: str, source: str) -> str:
        pattern = re.compile(r"(\t" + re.escape(block_name) + r"\n)((?:\t\t[^\n]*\n)+)")
        match = pattern.search(source)
        if not match:
            return source
        items = [line.strip().rstrip(",;").strip() for line in match.group(2).splitlines()]
        terminator = match.group(2).rstrip()[-1]
        items = [i for i in items if i and i != item]
        body = "".join("\t\t" + i + (" ,\n" if n < len(items) - 1 else " " + terminator + "\n") for n, i in enumerate(items))
        return source[: match.start(2)] + body + source[match.end(2):]

    def add_to_list(block_name: str, item: str, source: str) -> str:
        return re.sub(r"(\t" + re.escape(block_name) + r"\n)", r"\1\t\t" + item + " ,\n", source, count=1)

    text = remove_from_list("lv2:extensionData", "ui:noUserResize", text)
    text = remove_from_list("lv2:optionalFeature", "opts:interface", text)
    if "ui:noUserResize" not in text:
        text = add_to_list("lv2:optionalFeature", "ui:noUserResize", text)
    return text


def tidy_manifest(text: str, version: str) -> str:
    if "lv2:minorVersion" in text:
        return text
    parts = (version.split(".") + ["0", "0", "0"])[:3]
    text = re.sub(r"(\ta lv2:Plugin ;\n)", r"\1\tlv2:minorVersion %d ;\n\tlv2:microVersion %d ;\n" % (int(parts[1]), int(parts[2])),
                  text, count=1)
    for key in sorted(set(re.findall(r"state:state \[ <([^>]+)>", text))):
        text += "<%s>\n\ta rdf:Property ;\n\trdfs:label \"%s\" ;\n\trdfs:range xsd:int .\n\n" % (key, key.rsplit(":", 1)[-1])
    if "@prefix rdf:" not in text:
        text = "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n" + text
    return text


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    bundle = pathlib.Path(sys.argv[1])
    for name, tidy in (("dsp.ttl", tidy_plugin), ("ui.ttl", tidy_ui),
                       ("manifest.ttl", lambda t: tidy_manifest(t, sys.argv[2]))):
        path = bundle / name
        if path.exists():
            path.write_text(tidy(path.read_text(encoding="utf-8")), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
