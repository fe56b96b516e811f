// Hexaform SDK: geometry. Transforms (4 x 3, row vectors: p' = p M), rays,
// bit arrays, triangle meshes with texture faces, and the objects and scene
// nodes that hold them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hx_types.h"

Point3 operator-(const Point3& a, const Point3& b);
float DotProd(const Point3& a, const Point3& b);
Point3 CrossProd(const Point3& a, const Point3& b);

struct Matrix3 {
  float m[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  void IdentityMatrix() { *this = Matrix3(); }
  void SetTrans(const Point3& p) { m[3][0] = p.x, m[3][1] = p.y, m[3][2] = p.z; }
};
// The point p moved by the whole transform.
Point3 operator*(const Point3& p, const Matrix3& m);
// The direction v turned by the transform (no translation).
Point3 VectorTransform(const Matrix3& m, const Point3& v);
// The inverse transform; a singular one gives the identity.
Matrix3 Inverse(const Matrix3& m);
Matrix3 TransMatrix(const Point3& p);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 operator*(const Matrix3& a, const Matrix3& b);

struct IPoint2 {
  int x = 0, y = 0;
  IPoint2() = default;
  IPoint2(int x_, int y_) : x(x_), y(y_) {}
};
struct IPoint3 {
  int x = 0, y = 0, z = 0;
};

struct Ray {
  Point3 p;    // a point on the ray
  Point3 dir;  // its direction
};

class BitArray {
 public:
  BitArray() = default;
  explicit BitArray(int n) : bits_(size_t(n > 0 ? n : 0), false) {}
  int GetSize() const { return int(bits_.size()); }
  void SetSize(int n) { bits_.assign(size_t(n > 0 ? n : 0), false); }
  bool operator[](int i) const { return i >= 0 && i < GetSize() && bits_[size_t(i)]; }
  void Set(int i, bool on = true) {
    if (i >= 0 && i < GetSize()) bits_[size_t(i)] = on;
  }
  void ClearAll() { bits_.assign(bits_.size(), false); }
  int NumberSet() const;

 private:
  std::vector<bool> bits_;
};

typedef Point3 UVVert;

struct Face {
  uint32_t v[3] = {0, 0, 0};
  void setVerts(uint32_t a, uint32_t b, uint32_t c) { v[0] = a, v[1] = b, v[2] = c; }
};
struct TVFace {
  uint32_t t[3] = {0, 0, 0};
  void setTVerts(uint32_t a, uint32_t b, uint32_t c) { t[0] = a, t[1] = b, t[2] = c; }
};

class Mesh {
 public:
  int getNumVerts() const { return int(verts.size()); }
  int getNumFaces() const { return int(faces.size()); }
  int getNumTVerts() const { return int(tVerts.size()); }
  // Texture faces are there when every face has one.
  bool HasTextureFaces() const { return !tVerts.empty() && tvFace.size() == faces.size(); }
  // The nearest face the ray meets ahead of its point (either side): its
  // index, the distance along dir, the face normal and the barycentric
  // coordinates (b0, b1, b2) of the hit over the face's corners. False
  // when it meets none or a face names a vertex the mesh does not have.
  bool IntersectRay(const Ray& ray, float& at, Point3& norm, int& fi, Point3& bary) const;

  std::vector<Point3> verts;
  std::vector<Face> faces;
  std::vector<UVVert> tVerts;
  std::vector<TVFace> tvFace;
  BitArray faceSel;
};

// A grid of (cols x rows) quads, two triangles each, over [x0, x1] x [y0, y1]
// at z = 0, with texture coordinates u = 0..1 along x and v = 0..1 along y
// (times the tiling).
void BuildPlaneMesh(Mesh& mesh, float x0, float y0, float x1, float y1, int cols, int rows, float uTiling = 1.0f,
                    float vTiling = 1.0f);

constexpr uint32_t TRIOBJ_CLASS_ID = 9;
inline Class_ID triObjectClassID() { return Class_ID(TRIOBJ_CLASS_ID, 0); }

class Object {
 public:
  virtual ~Object() = default;
  virtual int CanConvertToType(Class_ID id) { return 0; }
  // The object as that type: itself, or a new object the caller deletes.
  virtual Object* ConvertToType(TimeValue t, Class_ID id) { return nullptr; }
  virtual void DeleteThis() { delete this; }
};

class TriObject : public Object {
 public:
  int CanConvertToType(Class_ID id) override { return id == triObjectClassID(); }
  Object* ConvertToType(TimeValue t, Class_ID id) override { return id == triObjectClassID() ? this : nullptr; }
  Mesh& GetMesh() { return mesh; }
  Mesh mesh;
};

struct ObjectState {
  Object* obj = nullptr;
};

class INode {
 public:
  virtual ~INode() = default;
  virtual Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) = 0;
  virtual ObjectState EvalWorldState(TimeValue t) = 0;
};

// A node of the host's scene: an object with its transform.
class HxNode : public INode {
 public:
  explicit HxNode(Object* obj) : obj_(obj) {}
  ~HxNode() override {
    if (obj_) obj_->DeleteThis();
  }
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) override { return tm; }
  ObjectState EvalWorldState(TimeValue t) override { return ObjectState{obj_}; }
  Object* GetObject() { return obj_; }
  Matrix3 tm;

 private:
  Object* obj_;
};
