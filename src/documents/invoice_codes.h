// The Italian names of the codes an invoice file uses, as a printed invoice
// shows them beside the code: document types, payment methods and terms,
// natures of the operations without VAT, tax regimes, withholdings and
// social-security funds.
#pragma once

#include <string_view>

namespace vesmo::documents {

// Each gives "" for a code it does not know (the code is then shown alone).
std::string_view documentTypeName(std::string_view code);   // TD01 -> Fattura
std::string_view paymentMethodName(std::string_view code);  // MP05 -> Bonifico
std::string_view paymentTermsName(std::string_view code);   // TP02 -> Pagamento completo
std::string_view natureName(std::string_view code);         // N2.2, N4, ...
std::string_view taxRegimeName(std::string_view code);      // RF01 -> Ordinario
std::string_view withholdingName(std::string_view code);    // RT01 ...
std::string_view fundName(std::string_view code);           // TC01 ...

}  // namespace vesmo::documents
