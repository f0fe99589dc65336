/*
 * Compiles the response in as 16-bit integers and gives it out raw or scaled to floats.
 */
#include "CabinetResponse.h"

namespace CabinetResponse
{
namespace
{
const int16_t response[length] = {
#include "CabinetResponse.data"
};
} // namespace

const int16_t* values() { return response; }

void copyTo(float* destination)
{
    for (size_t i = 0; i < length; ++i)
        destination[i] = response[i] * scale;
}
} // namespace CabinetResponse
