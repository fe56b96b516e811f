// Geometry of viewport painting: Mesh::IntersectRay against an independent
// Moller-Trumbore in numpy, the seam test, stroke positions, transforms
// and the layout records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <sstream>

#include "external_tools.h"
#include "frame_cache.h"
#include "hexaform.h"
#include "test_files.h"
#include "test_host.h"
#include "viewport_paint.h"

namespace {

// Debian's interpreter, where python3-numpy installs, before any other on
// the path.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// 400 random triangles lie near the xy plane, with z scaled by 0.2. Rays start at z = 5 and point
// almost straight down. The results are compared with a float64 reference run on the same numbers.
TEST(Mesh, IntersectRayAgreesWithNumpy) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
  TempDir dir;
  std::ostringstream cases;
  // Nine significant digits let each float reach the script unchanged.
  cases.precision(9);
  struct Result {
    bool hit;
    Point3 bary;
    float at;
  };
  std::vector<Result> results;
  for (int i = 0; i < 400; ++i) {
    Mesh mesh;
    for (int v = 0; v < 3; ++v) mesh.verts.push_back(Point3(coord(rng), coord(rng), coord(rng) * 0.2f));
    Face f;
    f.setVerts(0, 1, 2);
    mesh.faces.push_back(f);
    // Aimed near the triangle, so that many rays meet it and many miss.
    Point3 c = (1.0f / 3.0f) * (mesh.verts[0] + mesh.verts[1] + mesh.verts[2]);
    // The origin is moved up to 0.8 from the centroid in x and y, and the direction tilts by at
    // most 0.05.
    Ray ray{Point3(c.x + coord(rng) * 0.4f, c.y + coord(rng) * 0.4f, 5.0f),
            Point3(coord(rng) * 0.05f, coord(rng) * 0.05f, -1.0f)};
    float at = 0;
    Point3 norm, bary;
    int fi = -1;
    bool hit = mesh.IntersectRay(ray, at, norm, fi, bary);
    results.push_back({hit, bary, at});
    for (const Point3& p : mesh.verts) cases << p.x << ' ' << p.y << ' ' << p.z << ' ';
    cases << ray.p.x << ' ' << ray.p.y << ' ' << ray.p.z << ' ' << ray.dir.x << ' ' << ray.dir.y << ' ' << ray.dir.z
          << '\n';
  }
  std::string input = dir.File("rays.txt"), script = dir.File("mt.py");
  std::string text = cases.str();
  ASSERT_TRUE(WriteWholeFile(input, std::vector<uint8_t>(text.begin(), text.end())));
  const std::string py =
      "import sys\nimport numpy as np\n"
      "for line in open(sys.argv[1]):\n"
      "  a = np.array([float(x) for x in line.split()], dtype=np.float64)\n"
      "  p0, p1, p2, o, d = a[0:3], a[3:6], a[6:9], a[9:12], a[12:15]\n"
      "  e1, e2 = p1 - p0, p2 - p0\n"
      "  h = np.cross(d, e2); det = e1.dot(h)\n"
      "  if abs(det) < 1e-12: print('miss'); continue\n"
      "  s = o - p0; u = s.dot(h) / det; q = np.cross(s, e1); v = d.dot(q) / det; t = e2.dot(q) / det\n"
      "  if u < 0 or v < 0 or u + v > 1 or t < 0: print('miss'); continue\n"
      "  print('%.12g %.12g %.12g %.12g' % (1 - u - v, u, v, t))\n";
  ASSERT_TRUE(WriteWholeFile(script, std::vector<uint8_t>(py.begin(), py.end())));
  std::string out;
  // The check is skipped only after the inputs are written, so their generation is always
  // exercised.
  if (!RunCommand(Python() + " -c 'import numpy'")) GTEST_SKIP() << "python3-numpy is not installed";
  ASSERT_TRUE(RunCommand(Python() + " " + ShellQuote(script) + " " + ShellQuote(input), &out));
  std::istringstream lines(out);
  std::string line;
  int hits = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line)) << i;
    SCOPED_TRACE(i);
    // A reference miss must be a miss; a reference hit must match the barycentrics (1 - u - v, u,
    // v) and the distance.
    if (line == "miss") {
      EXPECT_FALSE(results[i].hit);
      continue;
    }
    double b0, b1, b2, t;
    ASSERT_EQ(4, std::sscanf(line.c_str(), "%lf %lf %lf %lf", &b0, &b1, &b2, &t));
    ASSERT_TRUE(results[i].hit);
    ++hits;
    EXPECT_NEAR(b0, results[i].bary.x, 1e-6);
    EXPECT_NEAR(b1, results[i].bary.y, 1e-6);
    EXPECT_NEAR(b2, results[i].bary.z, 1e-6);
    // The distance tolerance is absolute up to 1 and relative beyond it.
    EXPECT_NEAR(t, results[i].at, 1e-5 * std::max(1.0, t));
  }
  EXPECT_GT(hits, 100) << "enough rays met their triangle";
}

TEST(Mesh, NearestFaceAndBadIndices) {
  Mesh mesh;
  // A 2 x 1 grid of quads gives 4 triangles, so the face added next has index 4.
  BuildPlaneMesh(mesh, 0, 0, 1, 1, 2, 1);
  ASSERT_EQ(4, mesh.getNumFaces());
  // A second plane above the first: the ray from above meets it first.
  size_t base = mesh.verts.size();
  for (int i = 0; i < 3; ++i) mesh.verts.push_back(Point3(float(i == 1), float(i == 2), 1.0f));
  Face top;
  top.setVerts(uint32_t(base), uint32_t(base + 1), uint32_t(base + 2));
  mesh.faces.push_back(top);
  Ray ray{Point3(0.2f, 0.2f, 5.0f), Point3(0, 0, -1)};
  float at;
  Point3 n, b;
  int fi;
  ASSERT_TRUE(mesh.IntersectRay(ray, at, n, fi, b));
  EXPECT_EQ(4, fi);
  // The upper triangle at z = 1 is met first, 4 units below the origin at z = 5.
  EXPECT_FLOAT_EQ(4.0f, at);
  ray.dir = Point3(0, 0, 1);  // pointing away
  EXPECT_FALSE(mesh.IntersectRay(ray, at, n, fi, b));
  // One face naming a missing vertex makes the whole query fail, even though face 4 would still be
  // met.
  mesh.faces[0].v[2] = 999;
  ray.dir = Point3(0, 0, -1);
  EXPECT_FALSE(mesh.IntersectRay(ray, at, n, fi, b)) << "a face naming a vertex the mesh lacks";
}

TEST(Matrix3, InverseAndVectorTransform) {
  // Points are row vectors, so p * m scales first and then translates.
  Matrix3 m = ScaleMatrix(Point3(2, 3, 4)) * TransMatrix(Point3(1, -2, 5));
  Matrix3 inv = Inverse(m);
  Point3 p(0.5f, -1.5f, 2.0f);
  Point3 back = (p * m) * inv;
  EXPECT_NEAR(p.x, back.x, 1e-6);
  EXPECT_NEAR(p.y, back.y, 1e-6);
  EXPECT_NEAR(p.z, back.z, 1e-6);
  // VectorTransform leaves out the translation: (1, 1, 1) only gets scaled to (2, 3, 4).
  Point3 v = VectorTransform(m, Point3(1, 1, 1));
  EXPECT_FLOAT_EQ(2.0f, v.x);
  EXPECT_FLOAT_EQ(3.0f, v.y);
  EXPECT_FLOAT_EQ(4.0f, v.z);
  Matrix3 singular = ScaleMatrix(Point3(0, 1, 1));
  Point3 same = p * Inverse(singular);
  EXPECT_FLOAT_EQ(p.x, same.x) << "a singular transform inverts to the identity";
}

// Two faces sharing the edge (1, 2) of a quad, with their own texture
// vertices at the shared corners.
Mesh SeamMesh(UVVert a1, UVVert a2, UVVert f1, UVVert f2) {
  Mesh m;
  m.verts = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 1, 0)};
  Face a, f;
  a.setVerts(0, 1, 2);
  f.setVerts(1, 3, 2);
  m.faces = {a, f};
  // Face a uses texture vertices 0, 1, 2, and face f uses 3, 4, 5. So a1 and f1 sit at vertex 1
  // and a2 and f2 at vertex 2, the two ends of the shared edge.
  m.tVerts = {UVVert(0, 0, 0), a1, a2, f1, UVVert(1, 1, 0), f2};
  TVFace ta, tf;
  ta.setTVerts(0, 1, 2);
  tf.setTVerts(3, 4, 5);
  m.tvFace = {ta, tf};
  return m;
}

TEST(ViewportPaint, SeamTable) {
  struct Case {
    const char* what;
    UVVert a1, a2, f1, f2;
    bool constrain;
    bool allowed;
  } cases[] = {
      {"same texture vertices", {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, true, true},
      {"within 0.1", {1, 0, 0}, {0, 1, 0}, {0.95f, 0.05f, 0}, {0.05f, 0.95f, 0}, true, true},
      {"1.0 against 0.0 is not wrapped", {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}, true, false},
      {"above 1 wraps: 1.25 meets 0.25", {1.25f, 0, 0}, {1.25f, 1, 0}, {0.25f, 0, 0}, {0.25f, 1, 0}, true, true},
      {"negative values stay", {-0.5f, 0, 0}, {-0.5f, 1, 0}, {0.5f, 0, 0}, {0.5f, 1, 0}, true, false},
      {"one corner matches (and its twin)", {0, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0.5f, 0.5f, 0}, true, false},
      {"constraint off", {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}, false, true},
  };
  for (const Case& c : cases) {
    Mesh m = SeamMesh(c.a1, c.a2, c.f1, c.f2);
    EXPECT_EQ(c.allowed, ViewportPaint_SeamAllows(m, 0, 1, c.constrain)) << c.what;
  }
  Mesh m = SeamMesh({1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0});
  // A face always borders itself, whatever its texture vertices.
  EXPECT_TRUE(ViewportPaint_SeamAllows(m, 1, 1, true)) << "the same face";
  // Face f now shares only vertex 2 with face a, so there is no common edge to cross.
  m.faces[1].setVerts(3, 3, 2);  // shares one vertex only
  EXPECT_FALSE(ViewportPaint_SeamAllows(m, 0, 1, true));
  EXPECT_FALSE(ViewportPaint_SeamAllows(m, -1, 1, true)) << "no face before";
}

// The position is x = fmod(u, 1) x w and y = (1 - fmod(v, 1)) x h. For example (1.25, 0.25) on 640
// x 480 gives 0.25 x 640 = 160 and 0.75 x 480 = 360.
TEST(ViewportPaint, StrokePositions) {
  struct Case {
    double u, v;
    int w, h;
    double x, y;
  } cases[] = {
      {1.25, 0.25, 640, 480, 160, 360},
      {0.0, 0.0, 640, 480, 0, 480},
      {0.5, 1.0, 100, 100, 50, 100},  // fmod(1, 1) = 0
      {-0.25, -0.5, 640, 480, -160, 720},  // negative coordinates give negative offsets
  };
  for (const Case& c : cases) {
    double x, y;
    ViewportPaint_StrokePosition(c.u, c.v, c.w, c.h, &x, &y);
    EXPECT_DOUBLE_EQ(c.x, x) << c.u;
    EXPECT_DOUBLE_EQ(c.y, y) << c.v;
  }
}

TEST(ViewportPaint, LayoutOfSelectedOrAllFaces) {
  Mesh mesh;
  BuildPlaneMesh(mesh, 0, 0, 1, 1, 10, 5);
  int32_t faces = 0;
  // A 10 x 5 grid gives 100 triangles. Each takes 24 bytes, three pairs of floats, and with
  // nothing selected every face is written.
  EXPECT_EQ(size_t(100 * 24), ViewportPaint_Layout(mesh, 0, &faces).size());
  EXPECT_EQ(100, faces);
  mesh.faceSel.Set(7);
  // Once a face is selected only selected faces are written, here just face 7.
  std::vector<uint8_t> one = ViewportPaint_Layout(mesh, 2, &faces);
  ASSERT_EQ(24u, one.size());
  EXPECT_EQ(1, faces);
  float pairs[6];
  std::memcpy(pairs, one.data(), sizeof pairs);
  // The first pair comes from face 7's first texture vertex, with the second coordinate flipped to
  // 1 minus its value.
  const UVVert& t0 = mesh.tVerts[mesh.tvFace[7].t[0]];
  EXPECT_EQ(t0.x, pairs[0]);
  EXPECT_EQ(1.0f - t0.z, pairs[1]) << "axis pair 2 is (u, w)";
  // With one texture face fewer than faces, the layout is empty and the count is 0.
  mesh.tvFace.pop_back();
  EXPECT_TRUE(ViewportPaint_Layout(mesh, 0, &faces).empty()) << "texture faces must cover the mesh";
  EXPECT_EQ(0, faces);
}

TEST(ViewportPaint, LayoutNamesAreFreshWithTheSuffix) {
  std::string a = ViewportPaint_NewMappingName(), b = ViewportPaint_NewMappingName();
  EXPECT_NE(a, b);
  const std::string suffix = "QRVUVWSHAREDMEMBUFFER";
  ASSERT_GT(a.size(), suffix.size());
  EXPECT_EQ(suffix, a.substr(a.size() - suffix.size()));
  // Every character before the suffix is a digit.
  for (size_t i = 0; i < a.size() - suffix.size(); ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])));
}

TEST(HxHost, CommandModesAndPicking) {
  TestHost host;
  HWND window = CreateWindowW32("Viewport", "", nullptr, 1);
  // A 100 x 100 viewport that the picks below are projected into.
  HxViewport* vp = host.AddViewport(new HxViewport(window, 100, 100, 0, 0, 1, 1));
  auto* tri = new TriObject();
  BuildPlaneMesh(tri->mesh, 0.0f, 0.0f, 0.5f, 0.5f, 1, 1);
  HxNode* node = host.AddNode(new HxNode(tri));
  node->tm = TransMatrix(Point3(0.5f, 0.5f, 0.0f));  // the plane now covers [0.5, 1]^2
  // A point inside the moved plane picks its node; a point of the plane's original area picks
  // nothing.
  EXPECT_EQ(node, host.PickNode(window, vp->ScreenOf(Point3(0.75f, 0.75f, 0))));
  EXPECT_EQ(nullptr, host.PickNode(window, vp->ScreenOf(Point3(0.25f, 0.25f, 0))));
  // A null window picks nothing.
  EXPECT_EQ(nullptr, host.PickNode(nullptr, IPoint2(1, 1)));
  struct Mode : CommandMode {
    int Class() override { return 1; }
    int ID() override { return id; }
    MouseCallBack* MouseProc(int* n) override { return nullptr; }
    intptr_t ChangeFGProc() override { return 0; }
    BOOL ChangeFG(CommandMode*) override { return 0; }
    void EnterMode() override { ++entered; }
    void ExitMode() override { ++exited; }
    int id = 0, entered = 0, exited = 0;
  } a, b;
  a.id = 1, b.id = 2;
  host.PushCommandMode(&a);
  host.PushCommandMode(&b);
  // Pushing a second mode exits the first one.
  EXPECT_EQ(1, a.exited) << "the mode below gives way";
  EXPECT_EQ(&b, host.GetCommandMode());
  // Switching to the standard select mode exits the pushed mode and leaves no custom mode current.
  host.SetStdCommandMode(CID_OBJSELECT);
  EXPECT_EQ(nullptr, host.GetCommandMode());
  EXPECT_EQ(1, b.exited);
  DestroyWindow(window);
}

}  // namespace

namespace {

// The frame cache's table-driven, banded composite against the plain
// per-pixel form, over random frames and backgrounds (odd ones included).
TEST(FrameCacheFastPath, MatchesThePlainCompositeByteForByte) {
  std::mt19937 rng(99);
  // Besides ordinary colours, the backgrounds go outside 0..1 and include NaN and infinity. The
  // fast path must clamp them exactly as the plain composite does.
  const double backgrounds[][3] = {{0.25, 0.5, 0.75}, {0, 0, 0}, {1, 1, 1}, {-3, 2.5, 1e300}, {NAN, 0.1, INFINITY}};
  FrameCache cache;
  for (const auto& bg : backgrounds) {
    // 301 rows over several bands leaves a last band shorter than the others.
    const int w = 37, h = 301;  // enough rows for several bands
    std::vector<uint8_t> px(size_t(w) * h * 4);
    // Random bytes cover every alpha, from fully transparent to fully opaque.
    for (uint8_t& b : px) b = uint8_t(rng());
    // The same cache is rebuilt for each background, so a rebuild must overwrite the previous
    // frame completely.
    ASSERT_TRUE(cache.Build(w, h, px.data(), bg[0], bg[1], bg[2]));
    std::vector<BMM_Color_64> row(w);
    for (int y = 0; y < h; ++y) {
      cache.bitmap->GetPixels(0, y, w, row.data());
      for (int x = 0; x < w; ++x) {
        // The reference result is the plain per-pixel composite of the same bytes and background.
        BMM_Color_64 want = CompositeOverBackground(&px[(size_t(y) * w + x) * 4], bg[0], bg[1], bg[2]);
        ASSERT_EQ(want, row[x]) << x << "," << y << " bg " << bg[0];
      }
    }
  }
}

}  // namespace
