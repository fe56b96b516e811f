/*
 * Implements vector and 4 x 3 matrix arithmetic, a bit count, ray-triangle intersection over a
 * mesh, and a grid-plane builder. Points are row vectors and row 3 of a matrix is the translation,
 * so Inverse and VectorTransform can carry a world ray into a node's object space.
 */
#include "hx_geom.h"

#include <cmath>

Point3 operator-(const Point3& a, const Point3& b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
float DotProd(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3 CrossProd(const Point3& a, const Point3& b) {
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// With identity plus translation (5, 0, 0), the point (1, 2, 3) becomes (6, 2, 3).
Point3 operator*(const Point3& p, const Matrix3& m) {
  return Point3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

Point3 VectorTransform(const Matrix3& m, const Point3& v) {
  return Point3(v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
                v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
                v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]);
}

Matrix3 Inverse(const Matrix3& a) {
  const float(*m)[3] = a.m;
  // Cofactors of row 0 in double precision; the determinant is expanded along that row.
  double c00 = double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1];
  double c01 = double(m[1][2]) * m[2][0] - double(m[1][0]) * m[2][2];
  double c02 = double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0];
  double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  Matrix3 r;
  // A NaN determinant also fails this test, and r is still the identity.
  if (!(std::fabs(det) > 1e-30)) return r;
  double inv = 1.0 / det;
  // The 3 x 3 part is the adjugate over the determinant, e.g. ScaleMatrix(2, 2, 2) inverts to a
  // diagonal of 0.5.
  double i[3][3] = {
      {c00 * inv, (double(m[0][2]) * m[2][1] - double(m[0][1]) * m[2][2]) * inv,
       (double(m[0][1]) * m[1][2] - double(m[0][2]) * m[1][1]) * inv},
      {c01 * inv, (double(m[0][0]) * m[2][2] - double(m[0][2]) * m[2][0]) * inv,
       (double(m[0][2]) * m[1][0] - double(m[0][0]) * m[1][2]) * inv},
      {c02 * inv, (double(m[0][1]) * m[2][0] - double(m[0][0]) * m[2][1]) * inv,
       (double(m[0][0]) * m[1][1] - double(m[0][1]) * m[1][0]) * inv}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r.m[row][col] = float(i[row][col]);
  // The translation is minus the old one through the inverted 3 x 3: TransMatrix(5, 0, 0) gives
  // (-5, 0, 0).
  for (int col = 0; col < 3; ++col)
    r.m[3][col] = float(-(m[3][0] * i[0][col] + m[3][1] * i[1][col] + m[3][2] * i[2][col]));
  return r;
}

Matrix3 TransMatrix(const Point3& p) {
  Matrix3 r;
  r.SetTrans(p);
  return r;
}

Matrix3 ScaleMatrix(const Point3& s) {
  Matrix3 r;
  r.m[0][0] = s.x, r.m[1][1] = s.y, r.m[2][2] = s.z;
  return r;
}

// Applies a then b: p * (a * b) equals (p * a) * b, so row 3 is a's translation turned by b plus
// b's translation.
Matrix3 operator*(const Matrix3& a, const Matrix3& b) {
  Matrix3 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col)
      r.m[row][col] = a.m[row][0] * b.m[0][col] + a.m[row][1] * b.m[1][col] + a.m[row][2] * b.m[2][col] +
                      (row == 3 ? b.m[3][col] : 0.0f);
  return r;
}

int BitArray::NumberSet() const {
  int n = 0;
  for (bool b : bits_) n += b;
  return n;
}

bool Mesh::IntersectRay(const Ray& ray, float& at, Point3& norm, int& fi, Point3& bary) const {
  bool hit = false;
  double best = 0.0;
  const double kEps = 1e-12;
  for (size_t f = 0; f < faces.size(); ++f) {
    const Face& face = faces[f];
    // One bad index ends the whole search with false, dropping any hit already found.
    if (face.v[0] >= verts.size() || face.v[1] >= verts.size() || face.v[2] >= verts.size()) return false;
    const Point3 &p0 = verts[face.v[0]], &p1 = verts[face.v[1]], &p2 = verts[face.v[2]];
    // Moller-Trumbore in double precision.
    double e1[3] = {double(p1.x) - p0.x, double(p1.y) - p0.y, double(p1.z) - p0.z};
    double e2[3] = {double(p2.x) - p0.x, double(p2.y) - p0.y, double(p2.z) - p0.z};
    double d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
    double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
    // A ray parallel to the face plane gives a near-zero determinant; the sign is not tested, so
    // faces are hit from either side.
    if (std::fabs(det) < kEps) continue;
    double inv = 1.0 / det;
    double tv[3] = {double(ray.p.x) - p0.x, double(ray.p.y) - p0.y, double(ray.p.z) - p0.z};
    double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * inv;
    if (u < 0.0 || u > 1.0) continue;
    double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2], tv[0] * e1[1] - tv[1] * e1[0]};
    double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * inv;
    if (v < 0.0 || u + v > 1.0) continue;
    double t = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * inv;
    // Hits behind the ray point are skipped; t is measured in units of dir's length.
    if (t < 0.0 || (hit && t >= best)) continue;
    hit = true;
    best = t;
    fi = int(f);
    at = float(t);
    // u and v weight p1 and p2, so p0 gets 1 - u - v.
    bary = Point3(float(1.0 - u - v), float(u), float(v));
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The normal follows the corner order p0, p1, p2, not the side the ray came from.
    norm = len > 0 ? Point3(float(n[0] / len), float(n[1] / len), float(n[2] / len)) : Point3();
  }
  return hit;
}

void BuildPlaneMesh(Mesh& mesh, float x0, float y0, float x1, float y1, int cols, int rows, float uTiling,
                    float vTiling) {
  if (cols < 1) cols = 1;
  if (rows < 1) rows = 1;
  mesh = Mesh();
  // Vertices row by row: cols 2, rows 1 gives 6 vertices and 4 faces, with at(i, j) = j * 3 + i.
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      float fx = float(i) / float(cols), fy = float(j) / float(rows);
      mesh.verts.push_back(Point3(x0 + (x1 - x0) * fx, y0 + (y1 - y0) * fy, 0.0f));
      mesh.tVerts.push_back(UVVert(fx * uTiling, fy * vTiling, 0.0f));
    }
  auto at = [cols](int i, int j) { return uint32_t(j * (cols + 1) + i); };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      Face a, b;
      a.setVerts(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      b.setVerts(at(i, j), at(i + 1, j + 1), at(i, j + 1));
      mesh.faces.push_back(a), mesh.faces.push_back(b);
      TVFace ta, tb;
      // Texture vertices share the geometry vertices' indices, so each texture face copies its
      // face.
      ta.setTVerts(a.v[0], a.v[1], a.v[2]);
      tb.setTVerts(b.v[0], b.v[1], b.v[2]);
      mesh.tvFace.push_back(ta), mesh.tvFace.push_back(tb);
    }
  mesh.faceSel.SetSize(mesh.getNumFaces());
}
