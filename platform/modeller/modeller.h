// The solid modeller's interface as the host layer calls it: bodies, faces,
// loops, coedges, parameter curves, surfaces, boxes, faceted meshes and the
// error bracket around every sequence of calls. The geometry and topology come
// from Open CASCADE; no Open CASCADE type appears here.
#pragma once

#include <exception>
#include <memory>
#include <vector>

typedef int logical;
typedef int err_mess_type;
typedef unsigned IDENTIFIER;

enum REVBIT { FORWARD = 0, REVERSED = 1 };
enum FACE_SIDES { SINGLE_SIDED = 0, DOUBLE_SIDED = 1 };

// The application and mesh id under which the indexed mesh manager files
// a face's mesh: 'IDX'.
constexpr IDENTIFIER INDEXED_MESH_ID = 0x494458;

// Options of the api_ calls; every call accepts null for the defaults.
class ModellerOptions {};
class facet_options {};
class WCS;
class error_info_base;

class SPAposition {
 public:
  SPAposition() = default;
  SPAposition(double x, double y, double z) : c_{x, y, z} {}
  double x() const { return c_[0]; }
  double y() const { return c_[1]; }
  double z() const { return c_[2]; }
  double coordinate(int i) const { return c_[i]; }

 private:
  double c_[3] = {0.0, 0.0, 0.0};
};

class SPAinterval {
 public:
  SPAinterval() = default;
  SPAinterval(double start, double end) : start_(start), end_(end) {}
  double start_pt() const { return start_; }
  double end_pt() const { return end_; }

 private:
  double start_ = 0.0;
  double end_ = 0.0;
};

class SPApar_box {
 public:
  SPApar_box() = default;
  SPApar_box(const SPAinterval& u, const SPAinterval& v) : u_(u), v_(v) {}
  const SPAinterval& u_range() const { return u_; }
  const SPAinterval& v_range() const { return v_; }

 private:
  SPAinterval u_;
  SPAinterval v_;
};

class SPAbox {
 public:
  SPAbox() = default;
  SPAbox(const SPAposition& low, const SPAposition& high) : low_(low), high_(high) {}
  const SPAposition& low() const { return low_; }
  const SPAposition& high() const { return high_; }

 private:
  SPAposition low_;
  SPAposition high_;
};

// The result of an api_ call: error number 0 is success.
class outcome {
 public:
  outcome() = default;
  explicit outcome(err_mess_type error) : error_(error) {}
  bool ok() const { return error_ == 0; }
  err_mess_type error_number() const { return error_; }

 private:
  err_mess_type error_ = 0;
};

// Error numbers the modeller reports.
constexpr err_mess_type MODELLER_NULL_ENTITY = 1;
constexpr err_mess_type MODELLER_NO_MESH_MANAGER = 2;
constexpr err_mess_type MODELLER_FILE_UNREADABLE = 3;
constexpr err_mess_type MODELLER_NO_SHAPE = 4;
constexpr err_mess_type MODELLER_FACET_FAILED = 5;
constexpr err_mess_type MODELLER_INTERRUPTED = 6;

// What the modeller throws for an error inside a bracket (sys_error, and the
// calls that are not api_ calls).
class modeller_error : public std::exception {
 public:
  explicit modeller_error(err_mess_type code) : code_(code) {}
  err_mess_type code() const { return code_; }
  const char* what() const noexcept override { return "modeller error"; }

 private:
  err_mess_type code_;
};

class ENTITY {
 public:
  virtual ~ENTITY();
  virtual const char* type_name() const = 0;
  ENTITY(const ENTITY&) = delete;
  ENTITY& operator=(const ENTITY&) = delete;

 protected:
  ENTITY() = default;
};

class SPAvector {
 public:
  SPAvector() = default;
  SPAvector(double x, double y, double z) : c_{x, y, z} {}
  double x() const { return c_[0]; }
  double y() const { return c_[1]; }
  double z() const { return c_[2]; }
  double component(int i) const { return c_[i]; }

 private:
  double c_[3] = {0.0, 0.0, 0.0};
};

// A point and a direction in a surface's parameter space.
class SPApar_pos {
 public:
  SPApar_pos() = default;
  SPApar_pos(double u, double v) : u(u), v(v) {}
  double u = 0.0;
  double v = 0.0;
};

class SPApar_vec {
 public:
  SPApar_vec() = default;
  SPApar_vec(double du, double dv) : du(du), dv(dv) {}
  double du = 0.0;
  double dv = 0.0;
};

// The exact geometry behind an equation, kept by the modeller's sources.
struct ModellerCurveGeometry;
struct ModellerSurfaceGeometry;

// A parameter-space curve: its parameter interval and, when it comes from a
// face's geometry, its (u, v) points. Copies share the geometry.
class pcurve {
 public:
  pcurve() = default;
  explicit pcurve(const SPAinterval& range) : range_(range) {}
  // A curve over the geometry; reversed runs it backwards over the negated
  // interval.
  pcurve(const SPAinterval& range, std::shared_ptr<const ModellerCurveGeometry> geometry,
         bool reversed = false)
      : range_(range), geometry_(std::move(geometry)), reversed_(reversed) {}
  SPAinterval param_range() const { return range_; }
  // Whether the curve has geometry to evaluate.
  bool evaluable() const { return geometry_ != nullptr; }
  // The (u, v) point at t and, when asked, its derivative by t; false (and
  // nothing written) without geometry.
  bool eval(double t, SPApar_pos& point, SPApar_vec* first = nullptr) const;
  // The same curve run the other way.
  pcurve reversed() const;

 private:
  SPAinterval range_;
  std::shared_ptr<const ModellerCurveGeometry> geometry_;
  bool reversed_ = false;
};

class PCURVE : public ENTITY {
 public:
  explicit PCURVE(const SPAinterval& range) : curve_(range) {}
  explicit PCURVE(const pcurve& curve) : curve_(curve) {}
  const char* type_name() const override { return "pcurve"; }
  pcurve equation(int reversed = 0) const;

 private:
  pcurve curve_;
};

// A face's surface equation: the parameter rectangle of the face and, for a
// face of a real shape, the surface's points, derivatives and normals (the
// face's placement applied). Copies share the geometry.
class surface {
 public:
  surface() = default;
  explicit surface(const SPApar_box& range) : range_(range) {}
  surface(const SPApar_box& range, std::shared_ptr<const ModellerSurfaceGeometry> geometry)
      : range_(range), geometry_(std::move(geometry)) {}
  // The parameter rectangle over a box; the face's rectangle whatever box.
  SPApar_box param_range(const SPAbox& box) const;
  void set_param_range(const SPApar_box& range) { range_ = range; }
  // Whether the surface has geometry to evaluate.
  bool evaluable() const { return geometry_ != nullptr; }
  // The point at (u, v); when asked, the first derivatives (two vectors: by
  // u, by v) and the second (three: uu, uv, vv). False without geometry or
  // when the point cannot be evaluated.
  bool eval(const SPApar_pos& uv, SPAposition& point, SPAvector* first = nullptr,
            SPAvector* second = nullptr) const;
  // The surface's unit normal at (u, v), in the surface's own sense (a
  // reversed face points the other way). Where the derivatives give none (a
  // pole) the normal of a nearby point; false when there is none.
  bool eval_normal(const SPApar_pos& uv, SPAvector& normal) const;
  // A box holding the surface over a parameter rectangle.
  bool bound(const SPApar_box& rectangle, SPAbox& box) const;

 private:
  SPApar_box range_;
  std::shared_ptr<const ModellerSurfaceGeometry> geometry_;
};

class SURFACE : public ENTITY {
 public:
  explicit SURFACE(const surface& equation) : equation_(equation) {}
  const char* type_name() const override { return "surface"; }
  const surface& equation() const { return equation_; }
  surface& equation_for_update() { return equation_; }

 private:
  surface equation_;
};

class LOOP;
class FACE;
class BODY;
struct ModellerEdgeData;
struct ModellerFaceData;

class COEDGE : public ENTITY {
 public:
  COEDGE(LOOP* owner, REVBIT sense, std::unique_ptr<ModellerEdgeData> data);
  ~COEDGE() override;
  const char* type_name() const override { return "coedge"; }
  COEDGE* next() const { return next_; }
  COEDGE* previous() const { return previous_; }
  REVBIT sense() const { return sense_; }
  void set_sense(REVBIT sense) { sense_ = sense; }
  LOOP* loop() const { return loop_; }
  PCURVE* geometry() const { return geometry_.get(); }
  // Replaces the parameter curve (null removes it).
  void set_geometry(std::unique_ptr<PCURVE> curve);
  void link(COEDGE* previous, COEDGE* next);
  const ModellerEdgeData& edge_data() const { return *data_; }

 private:
  LOOP* loop_;
  REVBIT sense_;
  COEDGE* next_ = nullptr;
  COEDGE* previous_ = nullptr;
  std::unique_ptr<PCURVE> geometry_;
  std::unique_ptr<ModellerEdgeData> data_;
};

class LOOP : public ENTITY {
 public:
  explicit LOOP(FACE* owner) : face_(owner) {}
  ~LOOP() override;
  const char* type_name() const override { return "loop"; }
  LOOP* next(int unused = 0) const;
  COEDGE* start() const { return coedges_.empty() ? nullptr : coedges_.front().get(); }
  FACE* face() const { return face_; }
  void set_next(LOOP* next) { next_ = next; }
  // Appends a coedge and closes the ring again.
  COEDGE* add_coedge(std::unique_ptr<COEDGE> coedge);

 private:
  FACE* face_;
  LOOP* next_ = nullptr;
  std::vector<std::unique_ptr<COEDGE>> coedges_;
};

class MESH {
 public:
  virtual ~MESH();
};

// A polygon corner: position then normal, six doubles.
struct polygon_vertex {
  double position[3];
  double normal[3];
  SPAposition get_position() const { return {position[0], position[1], position[2]}; }
  SPAposition get_normal() const { return {normal[0], normal[1], normal[2]}; }
};

class indexed_polygon {
 public:
  indexed_polygon(const polygon_vertex* vertices, int count) : vertices_(vertices), count_(count) {}
  int num_vertex() const { return count_; }
  const polygon_vertex* get_vertex(int index) const;

 private:
  const polygon_vertex* vertices_;
  int count_;
};

// One face's facets: shared vertices and triangles indexing them.
class INDEXED_MESH : public MESH {
 public:
  INDEXED_MESH(std::vector<polygon_vertex> vertices, std::vector<int> triangles);
  int get_num_polygon() const { return static_cast<int>(polygons_.size()); }
  int get_num_vertex() const { return static_cast<int>(vertices_.size()); }
  // Polygon index from 0; null outside the mesh.
  const indexed_polygon* get_polygon(int index) const;

 private:
  std::vector<polygon_vertex> vertices_;
  std::vector<polygon_vertex> corners_;
  std::vector<indexed_polygon> polygons_;
};

class MESH_MANAGER {
 public:
  virtual ~MESH_MANAGER();
  // Takes one face's facets.
  virtual void save_mesh(FACE* face, std::unique_ptr<INDEXED_MESH> mesh) = 0;
};

// Keeps one indexed mesh per face, filed under INDEXED_MESH_ID.
class INDEXED_MESH_MANAGER : public MESH_MANAGER {
 public:
  void save_mesh(FACE* face, std::unique_ptr<INDEXED_MESH> mesh) override;
};

class FACE : public ENTITY {
 public:
  FACE(BODY* owner, std::unique_ptr<ModellerFaceData> data);
  ~FACE() override;
  const char* type_name() const override { return "face"; }
  LOOP* loop() const { return loops_.empty() ? nullptr : loops_.front().get(); }
  REVBIT sense() const;
  // Turns the face over: its facets and normals follow.
  void set_sense(REVBIT sense);
  FACE_SIDES sides() const { return sides_; }
  void set_sides(FACE_SIDES sides) { sides_ = sides; }
  SURFACE* geometry() const { return geometry_.get(); }
  void set_geometry(std::unique_ptr<SURFACE> geometry);
  BODY* body() const { return body_; }
  LOOP* add_loop(std::unique_ptr<LOOP> loop);
  // The indexed mesh faceting left on the face, or null.
  INDEXED_MESH* indexed_mesh() const { return mesh_.get(); }
  void set_indexed_mesh(std::unique_ptr<INDEXED_MESH> mesh) { mesh_ = std::move(mesh); }
  // A face that faceting passes over (it never gets a mesh).
  bool meshless() const { return meshless_; }
  void set_meshless(bool meshless) { meshless_ = meshless; }
  const ModellerFaceData& face_data() const { return *data_; }
  ModellerFaceData& face_data() { return *data_; }

 private:
  BODY* body_;
  FACE_SIDES sides_ = SINGLE_SIDED;
  bool meshless_ = false;
  std::unique_ptr<SURFACE> geometry_;
  std::vector<std::unique_ptr<LOOP>> loops_;
  std::unique_ptr<INDEXED_MESH> mesh_;
  std::unique_ptr<ModellerFaceData> data_;
};

class BODY : public ENTITY {
 public:
  BODY() = default;
  ~BODY() override;
  const char* type_name() const override { return "body"; }
  FACE* add_face(std::unique_ptr<FACE> face);
  const std::vector<std::unique_ptr<FACE>>& faces() const { return faces_; }

 private:
  std::vector<std::unique_ptr<FACE>> faces_;
};

// An ordered list of entities without duplicates, with a read cursor.
class ENTITY_LIST {
 public:
  // Adds an entity not yet in the list; answers its index.
  int add(ENTITY* entity);
  // Puts the cursor before the first entity.
  void init();
  // The entity after the cursor, or null at the end.
  ENTITY* next();
  int iteration_count() const { return static_cast<int>(entities_.size()); }
  int count() const { return static_cast<int>(entities_.size()); }
  ENTITY* operator[](int index) const;

 private:
  std::vector<ENTITY*> entities_;
  std::size_t cursor_ = 0;
};

// The error bracket.
struct error_mark {
  int depth = 0;
};
void set_global_error_info(error_info_base* info = nullptr);
logical logging_opt_on();
void set_logging(logical on);
void api_bb_begin(logical linear = 0);
void api_bb_end(const outcome& result, logical linear = 0, logical delta_ok = 1);
void error_begin();
void error_end();
error_mark& get_error_mark();
// Throws modeller_error with the code.
[[noreturn]] void sys_error(err_mess_type code);
// Non-zero once the user has asked the modeller to stop.
int modeller_interrupted();

// Mesh managers and faceting.
outcome api_get_mesh_manager(MESH_MANAGER*& manager);
outcome api_set_mesh_manager(MESH_MANAGER* manager, ModellerOptions* options = nullptr);
outcome api_facet_entity(ENTITY* entity, facet_options* facet = nullptr, ModellerOptions* options = nullptr);
void af_query(ENTITY* face, IDENTIFIER application, IDENTIFIER id, MESH*& mesh);

// Topology and geometry queries.
outcome api_get_faces(ENTITY* entity, ENTITY_LIST& faces, int include_patterns = 0,
                      ModellerOptions* options = nullptr);
outcome api_get_entity_box(const ENTITY_LIST& entities, WCS* coordinates, SPAposition& low,
                           SPAposition& high, int box_mode = 0, ModellerOptions* options = nullptr);
logical sg_add_pcurve_to_coedge(COEDGE* coedge, logical approximate = 0, int check = 0);
outcome api_del_entity(ENTITY* entity);

// Bodies from files and built in code.
// Reads a STEP (.step/.stp), IGES (.iges/.igs) or BREP (.brep) file into a
// body; null with the reason in *result when it cannot.
BODY* ModellerReadFile(const char* path, outcome* result = nullptr);
// An axis-aligned block with its low corner at the origin.
BODY* ModellerMakeBlock(double dx, double dy, double dz);
// The faces' total area from the exact geometry.
double ModellerSurfaceArea(ENTITY* entity);
// The linear deflection faceting uses for an entity.
double ModellerFacetDeflection(ENTITY* entity);
