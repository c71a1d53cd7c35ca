#include "artifacts/invoice.hpp"

namespace varnok::artifacts {

Result<void> write_invoice_pdf(const std::string&, const Json&) { return not_available("write_invoice_pdf"); }

}  // namespace varnok::artifacts
