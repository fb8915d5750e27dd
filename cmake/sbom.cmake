# Writes the executable's SBOM, an SPDX 2.3 JSON document: the program as shipped (stripped, its
# SHA-256), and each library linked into it and each header library compiled into it, with the
# Debian source package and version it was built from (cmake/bundled.cmake read them from the
# package database), its licence, its purl and, where there is one, its CPE. Dated like the
# program: the build time, which is the commit's.
#
# Run at build time as: cmake -DCORVAN_PROGRAM=... -DCORVAN_STRIP=... -DCORVAN_BUNDLED_FILE=...
#   -DCORVAN_BUILD_ID=... -DCORVAN_COPYRIGHT=... -DCORVAN_VERSION=... -DCORVAN_ARCH=...
#   -DCORVAN_HOMEPAGE=... -DCORVAN_VENDOR=... -DCORVAN_OUT=... -P sbom.cmake
cmake_minimum_required(VERSION 3.25)

# The SHA-256 of the executable as the release ships it: stripped, as dist/ and every package and
# image hold it.
set(stripped "${CORVAN_OUT}.program")
execute_process(COMMAND "${CORVAN_STRIP}" -o "${stripped}" "${CORVAN_PROGRAM}" COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 "${stripped}" sha256)
file(REMOVE "${stripped}")

file(STRINGS "${CORVAN_BUILD_ID}" built REGEX "CORVAN_BUILD_TIME")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" built "${built}")
if(NOT built MATCHES "^[0-9-]+T[0-9:]+Z$")
  set(built "1970-01-01T00:00:00Z")
endif()

# The program's own terms, as packaging/copyright words them (its "License: proprietary" text).
file(STRINGS "${CORVAN_COPYRIGHT}" lines)
set(terms "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "License: proprietary")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^ (.*)")
    string(APPEND terms " ${CMAKE_MATCH_1}")
  else()
    set(inside FALSE)
  endif()
endforeach()
string(STRIP "${terms}" terms)
if(terms STREQUAL "")
  message(FATAL_ERROR "${CORVAN_COPYRIGHT} has no 'License: proprietary' text")
endif()

# quote(OUT TEXT): TEXT as a JSON string.
function(quote out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

set(name "corvan-send-${CORVAN_VERSION}-linux-${CORVAN_ARCH}")
# A build that names no home page says so; its document's namespace is then under SPDX's own.
set(namespace "https://spdx.org/spdxdocs")
set(location "\"NOASSERTION\"")
set(homepage "")
if(NOT CORVAN_HOMEPAGE STREQUAL "")
  set(namespace "${CORVAN_HOMEPAGE}/spdx")
  quote(location "${CORVAN_HOMEPAGE}")
  set(homepage "\n      \"homepage\": ${location},")
endif()
quote(supplier "Organization: ${CORVAN_VENDOR}")
quote(terms "${terms}")
set(packages "
    {
      \"SPDXID\": \"SPDXRef-Package-corvan-send\",
      \"name\": \"corvan-send\",
      \"versionInfo\": \"${CORVAN_VERSION}\",
      \"packageFileName\": \"${name}\",
      \"primaryPackagePurpose\": \"APPLICATION\",
      \"supplier\": ${supplier},
      \"downloadLocation\": ${location},${homepage}
      \"filesAnalyzed\": false,
      \"checksums\": [{\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}],
      \"licenseConcluded\": \"LicenseRef-Corvan-Proprietary\",
      \"licenseDeclared\": \"LicenseRef-Corvan-Proprietary\",
      \"copyrightText\": \"NOASSERTION\"
    }")
set(relationships "
    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \
\"relatedSpdxElement\": \"SPDXRef-Package-corvan-send\"}")

file(STRINGS "${CORVAN_BUNDLED_FILE}" bundled)
foreach(entry IN LISTS bundled)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 component)
  list(GET entry 1 kind)
  list(GET entry 2 source)
  list(GET entry 3 version)
  list(GET entry 4 binary)
  list(GET entry 5 licence)
  list(GET entry 6 cpe)
  set(id "SPDXRef-Package-${component}")
  # purl's version is the Debian version, its epoch's colon percent-encoded.
  string(REPLACE ":" "%3A" purl_version "${version}")
  set(refs "
        {\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \
\"referenceLocator\": \"pkg:deb/debian/${source}@${purl_version}?arch=${CORVAN_ARCH}\"}")
  if(NOT cpe STREQUAL "")
    # The upstream version: the Debian one without its epoch, revision and repack suffix.
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${version}")
    string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
    string(REGEX REPLACE "[.+~](dfsg|ds)[0-9]*$" "" upstream "${upstream}")
    string(APPEND refs ",
        {\"referenceCategory\": \"SECURITY\", \"referenceType\": \"cpe23Type\", \
\"referenceLocator\": \"cpe:2.3:a:${cpe}:${upstream}:*:*:*:*:*:*:*\"}")
  endif()
  if(kind STREQUAL "linked")
    set(how "linked into the executable")
    string(APPEND relationships ",
    {\"spdxElementId\": \"SPDXRef-Package-corvan-send\", \"relationshipType\": \"STATIC_LINK\", \
\"relatedSpdxElement\": \"${id}\"}")
  else()
    set(how "headers compiled into the executable")
    string(APPEND relationships ",
    {\"spdxElementId\": \"${id}\", \"relationshipType\": \"BUILD_DEPENDENCY_OF\", \
\"relatedSpdxElement\": \"SPDXRef-Package-corvan-send\"}")
  endif()
  string(APPEND packages ",
    {
      \"SPDXID\": \"${id}\",
      \"name\": \"${source}\",
      \"versionInfo\": \"${version}\",
      \"primaryPackagePurpose\": \"LIBRARY\",
      \"supplier\": \"Organization: Debian\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"sourceInfo\": \"Debian source package ${source} ${version}, from the build machine's ${binary}; ${how}\",
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseDeclared\": \"${licence}\",
      \"copyrightText\": \"NOASSERTION\",
      \"externalRefs\": [${refs}
      ]
    }")
endforeach()

file(WRITE "${CORVAN_OUT}" "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${name}\",
  \"documentNamespace\": \"${namespace}/${name}-${sha256}\",
  \"creationInfo\": {\"created\": \"${built}\", \"creators\": [${supplier}, \"Tool: cmake/sbom.cmake\"]},
  \"packages\": [${packages}
  ],
  \"relationships\": [${relationships}
  ],
  \"hasExtractedLicensingInfos\": [
    {\"licenseId\": \"LicenseRef-Corvan-Proprietary\", \"name\": \"Corvan proprietary licence\", \
\"extractedText\": ${terms}}
  ]
}
")
