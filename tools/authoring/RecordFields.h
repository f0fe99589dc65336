#pragma once

// Every field of the three records by name, for reading manifests and printing
// what the engine holds.

#include "Records.h"

#include <cstddef>
#include <string>
#include <vector>

struct RecordField
{
    enum class Kind { int32, uint32, float32, uint64 };
    const char* name;
    size_t offset;
    Kind kind;
};

const std::vector<RecordField>& instrumentRecordFields();
const std::vector<RecordField>& groupRecordFields();
const std::vector<RecordField>& zoneRecordFields();

const RecordField* findRecordField(const std::vector<RecordField>& fields, const std::string& name);

// Reads or writes a field of a record held as bytes.
double readRecordField(const void* record, const RecordField& field);
void writeRecordField(void* record, const RecordField& field, double value);
