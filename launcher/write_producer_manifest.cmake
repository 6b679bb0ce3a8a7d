# Writes the installation manifest of a packaged producer that the runtime verifies before it
# runs it: cmake -DPROGRAM=<program> -DPROVENANCE=<source_provenance.cmake> -DOUTPUT=<manifest>
# [-DKIND=<kind> -DNAME=<name>] -P write_producer_manifest.cmake
# Without KIND it is the catalogue producer's, whose source names its upstream commit too; the
# project worker's manifest holds exactly the commit and the source digest.
include(${PROVENANCE})
file(SHA256 ${PROGRAM} digest)
file(SIZE ${PROGRAM} bytes)
if(NOT KIND)
  set(KIND "native-catalogue-worker")
  set(NAME "halvo-catalogue")
  set(upstream ",\"upstream_commit\":\"${HALVO_SOURCE_REVISION}\"")
else()
  set(upstream "")
endif()
file(WRITE ${OUTPUT}
  "{\"schema_version\":1,\"kind\":\"${KIND}\",\"name\":\"${NAME}\",\"executable\":\"${NAME}\",\"sha256\":\"${digest}\",\"bytes\":${bytes},\"source\":{\"commit\":\"${HALVO_SOURCE_REVISION}\",\"source_sha256\":\"${HALVO_SOURCE_DIGEST}\"${upstream}}}")
