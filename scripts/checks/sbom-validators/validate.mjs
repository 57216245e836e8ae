// Validates SBOMs with the pinned validators of package.json: each
// FILE.cdx.json against the official CycloneDX 1.6 JSON schema, which the
// CycloneDX library ships, and each licence expression of each
// FILE.spdx.json against the SPDX licence list and its syntax.
//
// usage: node validate.mjs FILE...
import { readFileSync } from 'node:fs'
import * as CDX from '@cyclonedx/cyclonedx-library'
import parse from 'spdx-expression-parse'

const files = process.argv.slice(2)
if (files.length === 0) {
  console.error('usage: node validate.mjs FILE...')
  process.exit(2)
}
// The schema of CycloneDX 1.6, as the library names the version.
const cyclonedx = new CDX.Validation.JsonStrictValidator('1.6')
let failed = false
for (const file of files) {
  const text = readFileSync(file, 'utf8')
  const problems = []
  if (file.endsWith('.cdx.json')) {
    const errors = await cyclonedx.validate(text)
    if (errors !== null) problems.push(JSON.stringify(errors, null, 2))
  } else if (file.endsWith('.spdx.json')) {
    for (const item of JSON.parse(text).packages ?? []) {
      for (const key of ['licenseDeclared', 'licenseConcluded']) {
        const expression = item[key]
        if (expression === undefined || expression === 'NOASSERTION' || expression === 'NONE') continue
        try {
          parse(expression)
        } catch (error) {
          problems.push(`${item.SPDXID} ${key} "${expression}": ${error.message}`)
        }
      }
    }
  } else {
    problems.push('is neither .cdx.json nor .spdx.json')
  }
  if (problems.length > 0) {
    failed = true
    console.error(`${file}:\n${problems.join('\n')}`)
  }
}
process.exit(failed ? 1 : 0)
