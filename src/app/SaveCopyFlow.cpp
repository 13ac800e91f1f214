#include "app/SaveCopyFlow.h"

namespace quorvel::SaveCopyFlow {

std::optional<Choice> choose(const QString&, double, double) { return std::nullopt; }

void report(const ExportReport&, const QString&) {}

} // namespace quorvel::SaveCopyFlow
