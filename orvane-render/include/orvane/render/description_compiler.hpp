#pragma once
// A plain-language summary of a scene for screen readers: counts, kinds, labels, named nodes,
// the area covered and one sentence per data point. One scene always gives one text.

#include "orvane/render/modality_output.hpp"

namespace orvane::render {

struct DescriptionCompiler {
  ModalityOutput compile(const scene::SceneGraph& graph) const;
};

}  // namespace orvane::render
