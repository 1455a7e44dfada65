// The modeller's entities, meshes and entity lists.
#include <algorithm>

#include "modeller_occt.h"

// Keeps the topology tree and its links. A body owns its faces, a face its surface, loops and
// mesh, a loop its coedges, and a coedge its parameter curve; the owner, next and previous links
// are plain pointers that own nothing. Adding a child hands over its ownership and answers a plain
// pointer to it, which stays good when the parent's vector grows. Entity lists own nothing either.
ENTITY::~ENTITY() = default;

pcurve PCURVE::equation(int reversed) const {
  if (reversed == 0) {
    return curve_;
  }
  return curve_.reversed();
}

SPApar_box surface::param_range(const SPAbox& /*box*/) const { return range_; }

COEDGE::COEDGE(LOOP* owner, REVBIT sense, std::unique_ptr<ModellerEdgeData> data)
    : loop_(owner), sense_(sense), data_(std::move(data)) {}

// Defined here because destroying data_ needs the complete ModellerEdgeData, which modeller.h only
// declares.
COEDGE::~COEDGE() = default;

void COEDGE::set_geometry(std::unique_ptr<PCURVE> curve) { geometry_ = std::move(curve); }

void COEDGE::link(COEDGE* previous, COEDGE* next) {
  previous_ = previous;
  next_ = next;
}

LOOP::~LOOP() = default;

LOOP* LOOP::next(int /*unused*/) const { return next_; }

COEDGE* LOOP::add_coedge(std::unique_ptr<COEDGE> coedge) {
  coedges_.push_back(std::move(coedge));
  const std::size_t n = coedges_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // In a ring of three, coedge 0 gets previous (0 + 3 - 1) % 3 = 2 and next 1, and coedge 2 gets
    // next 0; a lone coedge links to itself. Adding n first keeps the unsigned index from wrapping
    // below zero.
    coedges_[i]->link(coedges_[(i + n - 1) % n].get(), coedges_[(i + 1) % n].get());
  }
  return coedges_.back().get();
}

MESH::~MESH() = default;

const polygon_vertex* indexed_polygon::get_vertex(int index) const {
  return index >= 0 && index < count_ ? &vertices_[index] : nullptr;
}

INDEXED_MESH::INDEXED_MESH(std::vector<polygon_vertex> vertices, std::vector<int> triangles)
    : vertices_(std::move(vertices)) {
  corners_.reserve(triangles.size());
  for (int index : triangles) {
    if (index >= 0 && static_cast<std::size_t>(index) < vertices_.size()) {
      corners_.push_back(vertices_[static_cast<std::size_t>(index)]);
    }
  }
  const std::size_t count = corners_.size() / 3;
  polygons_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each polygon points into corners_, so corners_ is filled completely before this loop and
    // must not change afterwards.
    polygons_.emplace_back(&corners_[3 * i], 3);
  }
}

const indexed_polygon* INDEXED_MESH::get_polygon(int index) const {
  return index >= 0 && index < get_num_polygon() ? &polygons_[static_cast<std::size_t>(index)]
                                                 : nullptr;
}

MESH_MANAGER::~MESH_MANAGER() = default;

void INDEXED_MESH_MANAGER::save_mesh(FACE* face, std::unique_ptr<INDEXED_MESH> mesh) {
  // Without a face the mesh is freed on return; otherwise it replaces the face's earlier one.
  if (face != nullptr) {
    face->set_indexed_mesh(std::move(mesh));
  }
}

FACE::FACE(BODY* owner, std::unique_ptr<ModellerFaceData> data)
    : body_(owner), data_(std::move(data)) {}

FACE::~FACE() = default;

REVBIT FACE::sense() const {
  return data_->face.Orientation() == TopAbs_REVERSED ? REVERSED : FORWARD;
}

void FACE::set_sense(REVBIT sense) {
  data_->face.Orientation(sense == REVERSED ? TopAbs_REVERSED : TopAbs_FORWARD);
}

LOOP* FACE::add_loop(std::unique_ptr<LOOP> loop) {
  loops_.push_back(std::move(loop));
  // Unlike the coedge ring, loops form an open chain: 0 to 1 to 2, then null.
  for (std::size_t i = 0; i + 1 < loops_.size(); ++i) {
    loops_[i]->set_next(loops_[i + 1].get());
  }
  loops_.back()->set_next(nullptr);
  return loops_.back().get();
}

void FACE::set_geometry(std::unique_ptr<SURFACE> geometry) { geometry_ = std::move(geometry); }

BODY::~BODY() = default;

FACE* BODY::add_face(std::unique_ptr<FACE> face) {
  faces_.push_back(std::move(face));
  return faces_.back().get();
}

int ENTITY_LIST::add(ENTITY* entity) {
  auto found = std::find(entities_.begin(), entities_.end(), entity);
  // A repeat answers the index of its first entry; each add searches from the start.
  if (found != entities_.end()) {
    return static_cast<int>(found - entities_.begin());
  }
  entities_.push_back(entity);
  return static_cast<int>(entities_.size()) - 1;
}

void ENTITY_LIST::init() { cursor_ = 0; }

ENTITY* ENTITY_LIST::next() {
  // The end is tested against the current size, so entities added during a walk are still reached.
  return cursor_ < entities_.size() ? entities_[cursor_++] : nullptr;
}

ENTITY* ENTITY_LIST::operator[](int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < entities_.size()
             ? entities_[static_cast<std::size_t>(index)]
             : nullptr;
}
