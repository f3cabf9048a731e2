// The check that a transform filter offers exactly one output type.
#pragma once

#include "platform/dshow/MediaType.h"

#include <gtest/gtest.h>

namespace kestra::test {

// Checks that filter offers one output type, of major type and subtype, and
// refuses the positions before and after it; the type goes to type.
template <class Filter>
void expectSingleOutputType(Filter& filter, const GUID& major, const GUID& subtype, CMediaType& type)
{
    EXPECT_EQ(filter.GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(filter.GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(filter.GetMediaType(0, &type), S_OK);
    EXPECT_EQ(*type.Type(), major);
    EXPECT_EQ(*type.Subtype(), subtype);
}

} // namespace kestra::test
