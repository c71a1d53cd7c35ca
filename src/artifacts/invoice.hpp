#pragma once

#include "core/result.hpp"

#include <string>

namespace varnok::artifacts {

// Writes the invoice PDF (embedded TrueType font) at path, replacing a file that is there.
Result<void> write_invoice_pdf(const std::string& path, const Json& model);

}  // namespace varnok::artifacts
