#pragma once
// ProductsData: the product data of the products service. The application context owns one; a shell until
// its work is built.

namespace webinstaller {

class ProductsData {
 public:
  ProductsData() = default;
  ~ProductsData() = default;
  ProductsData(const ProductsData&) = delete;
  ProductsData& operator=(const ProductsData&) = delete;
};

}  // namespace webinstaller
