# Writes the installation manifest of the catalogue producer: cmake -DPROGRAM=<halvo-catalogue>
# -DPROVENANCE=<source_provenance.cmake> -DOUTPUT=<manifest> -P write_producer_manifest.cmake
include(${PROVENANCE})
file(SHA256 ${PROGRAM} digest)
file(SIZE ${PROGRAM} bytes)
file(WRITE ${OUTPUT}
  "{\"schema_version\":1,\"kind\":\"native-catalogue-worker\",\"name\":\"halvo-catalogue\",\"executable\":\"halvo-catalogue\",\"sha256\":\"${digest}\",\"bytes\":${bytes},\"source\":{\"commit\":\"${HALVO_SOURCE_REVISION}\",\"source_sha256\":\"${HALVO_SOURCE_DIGEST}\",\"upstream_commit\":\"${HALVO_SOURCE_REVISION}\"}}")
