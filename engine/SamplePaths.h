#pragma once

#include <string>

// Where a zone's sample reference points, given the instrument file's path.
// References are stored with Windows separators; `separator` is the one of the
// platform the path is resolved for. The reference is used unchanged when it is
// empty, absolute (starts with a separator, or has a drive letter's ':' as its
// second byte), or when the instrument path starts with '.'. Otherwise it is
// taken relative to the instrument's folder, climbing one folder for every
// "../" it contains (the count decides, not the position).
std::string resolveSamplePath(const std::string& reference, const std::string& instrumentPath, char separator);

// The same with the native separator.
std::string resolveSamplePath(const std::string& reference, const std::string& instrumentPath);
