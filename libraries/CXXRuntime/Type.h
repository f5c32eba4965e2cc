#pragma once
// The interface shared by objects and metaclasses. Holds no data.

#include <cstdint>
#include <string>

namespace CXX {

class MetaClass;

class Type {
 public:
  // Reference counting; objects count, metaclasses do not.
  virtual void Retain() const = 0;
  virtual void Release() const = 0;
  // The retain count; 0 for static objects and metaclasses.
  virtual uint32_t GetRetainCount() const = 0;
  // The static metaclass of the receiver's class.
  virtual const MetaClass* GetClass() const = 0;

  // GetClass()->GetSuperClass().
  virtual const MetaClass* GetSuperClass() const;
  // False for null; true when c is the receiver's class or a superclass of it.
  virtual bool IsKindOfClass(const MetaClass* c) const;
  // GetClass() == c.
  virtual bool IsMemberOfClass(const MetaClass* c) const;
  // Identity.
  virtual bool IsEqualTo(const Type* other) const;
  // The receiver's address times 0x9E3779B1 (64-bit, wrapping).
  virtual uint64_t Hash() const;
  // "<ClassName 0xaddress>".
  virtual std::string CopyDescription() const;

  virtual ~Type();
};

}  // namespace CXX
