// Feather: a separable Gaussian blur of the active selection mask, rows then
// columns, each pass renormalised at the edges of the area it covers.
#pragma once
#include <cstdint>
#include <vector>

#include "selection_operators.h"

class FeatherSelectionOperator : public ValueOperator {
 public:
  FeatherSelectionOperator(ObjectNode* node, int fromFile);
  int Apply(int32_t budgetMs) override;
  int Edit() override;
};

Operator* FeatherSelectionOperator_Create(ObjectNode* node, int32_t fromFile);

// The taps for a sigma: r = ceil(sigma sqrt(-2 ln 0.001)), 2r + 1 taps,
// the centre 1.0, not normalised. Empty when sigma is not positive or the
// kernel would not fit.
std::vector<double> Feather_Kernel(double sigma);
// One pass over a line segment of n bytes in place (step bytes apart).
// line is scratch room for n bytes.
void Feather_Line(uint8_t* first, long step, long n, const double* taps, int r, uint8_t* line);
