#pragma once

// The JSON Schema of instrument manifests (draft 2020-12), made from the
// tables the manifest reader itself uses, so it lists exactly the keys a
// build accepts. `kvxtool schema` prints it; docs/manifest.schema.json is
// that output, kept for editors.

#include <juce_core/juce_core.h>

juce::var manifestSchema();
