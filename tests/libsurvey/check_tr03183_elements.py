#!/usr/bin/env python3
"""Checks a CycloneDX or SPDX 3 document for the fields that Germany's
technical guideline BSI TR-03183-2 (v2.1.0) requires of a bill of materials.

    check_tr03183_elements.py DOCUMENT...

Of the document: its creator (an e-mail address or a URL) and its time stamp.
Of each component: its creator (an e-mail address or a URL), name, version
and file name; its dependencies with whether they are complete; its
distribution licences as SPDX expressions; whether it is executable, an
archive, structured; and, of each deployable component (the firmware), its
SHA-512. Exit status: 0 all there, 1 something missing.
"""
import json
import sys

PROPERTIES = {
    "bsi:component:filename": None,
    "bsi:component:executable": {"executable", "non-executable"},
    "bsi:component:archive": {"archive", "no archive"},
    "bsi:component:structured": {"structured", "unstructured"},
}


def property_problems(label, properties):
    problems = []
    for name, values in PROPERTIES.items():
        value = properties.get(name)
        if not value or (values is not None and value not in values):
            problems.append(f"{label}: no {name}, or not one of {sorted(values or [])}")
    return problems


def cyclonedx_components(components):
    for component in components:
        yield component
        yield from cyclonedx_components(component.get("components", []))


def cyclonedx_problems(bom):
    problems = []
    metadata = bom.get("metadata", {})
    if not metadata.get("timestamp"):
        problems.append("no time stamp")
    manufacturer = metadata.get("manufacturer", {})
    if not (any(a.get("email") for a in metadata.get("authors", [])) or manufacturer.get("url")
            or any(c.get("email") for c in manufacturer.get("contact", []))):
        problems.append("no creator of the document with an e-mail address or a URL")
    top = metadata.get("component", {})
    dependencies = {d.get("ref") for d in bom.get("dependencies", [])}
    completeness = {}
    for composition in bom.get("compositions", []):
        for ref in composition.get("dependencies", []):
            completeness[ref] = composition.get("aggregate")
    images = [c for c in cyclonedx_components(bom.get("components", [])) if c.get("type") == "firmware"]
    deployable = images if images else [top]
    for component in [top] + list(cyclonedx_components(bom.get("components", []))):
        label = component.get("bom-ref", component.get("name", "a component"))
        for field in ("name", "version"):
            if not component.get(field):
                problems.append(f"{label}: no {field}")
        maker = component.get("manufacturer", {})
        if not (maker.get("url") or any(c.get("email") for c in maker.get("contact", []))):
            problems.append(f"{label}: no creator with an e-mail address or a URL")
        if not any(choice.get("expression") for choice in component.get("licenses", [])):
            problems.append(f"{label}: no licence expression")
        ref = component.get("bom-ref")
        if ref not in dependencies or ref not in completeness:
            problems.append(f"{label}: its dependencies, or whether they are complete, not stated")
        if component is top and images:
            continue  # the product, which is no file
        props = {p.get("name"): p.get("value") for p in component.get("properties", [])}
        problems += property_problems(label, props)
    for component in deployable:
        if not any(h.get("alg") == "SHA-512" and h.get("content") for h in component.get("hashes", [])):
            problems.append(f"{component.get('bom-ref')}: no SHA-512")
    return problems


def spdx3_problems(document):
    problems = []
    graph = document.get("@graph", [])
    nodes = {n["spdxId"]: n for n in graph if "spdxId" in n}
    info = next((n for n in graph if n.get("type") == "CreationInfo"), {})
    if not info.get("created"):
        problems.append("no time stamp")

    def reachable(agent_id):
        agent = nodes.get(agent_id, {})
        return any(i.get("externalIdentifierType") in ("email", "urlScheme") and i.get("identifier")
                   for i in agent.get("externalIdentifier", []))

    if not any(reachable(a) for a in info.get("createdBy", [])):
        problems.append("no creator of the document with an e-mail address or a URL")
    relationships = [n for n in graph if n.get("type") == "Relationship"]
    for package in (n for n in graph if n.get("type") == "software_Package"):
        label = package["spdxId"].split("#")[-1]
        for field in ("name", "software_packageVersion"):
            if not package.get(field):
                problems.append(f"{label}: no {field}")
        if not any(reachable(a) for a in package.get("originatedBy", [])):
            problems.append(f"{label}: no creator with an e-mail address or a URL")
        mine = [r for r in relationships if r.get("from") == package["spdxId"]]
        if not any(r.get("relationshipType") == "hasDeclaredLicense" for r in mine):
            problems.append(f"{label}: no declared licence")
        if not any(r.get("relationshipType") in ("contains", "dependsOn") and r.get("completeness") for r in mine):
            problems.append(f"{label}: its dependencies, or whether they are complete, not stated")
        if label == "product":
            continue
        props = {}
        for extension in package.get("extension", []):
            for entry in extension.get("extension_cdxProperty", []):
                props[entry.get("extension_cdxPropName")] = entry.get("extension_cdxPropValue")
        problems += property_problems(label, props)
        if package.get("software_primaryPurpose") == "firmware" and not any(
                h.get("algorithm") == "sha512" for h in package.get("verifiedUsing", [])):
            problems.append(f"{label}: no SHA-512")
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    failed = False
    for name in argv[1:]:
        with open(name, encoding="utf-8") as file:
            document = json.load(file)
        problems = spdx3_problems(document) if "@graph" in document else cyclonedx_problems(document)
        for problem in problems:
            print(f"{name}: {problem}", file=sys.stderr)
        if not problems:
            print(f"{name}: every field the guideline requires")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
