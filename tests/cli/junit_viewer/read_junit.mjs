// Prints what an npm JUnit parser makes of a JUnit file: per suite its name,
// counts and properties, per test case its class, name and result.
import { parse } from 'junit2json';
import { readFileSync } from 'node:fs';

const parsed = await parse(readFileSync(process.argv[2], 'utf8'));
for (const suite of parsed.testsuite ?? []) {
  console.log(`suite ${suite.name} tests=${suite.tests} failures=${suite.failures} skipped=${suite.skipped}`);
  for (const property of suite.properties ?? []) {
    if (property.name === 'phone' || property.name === 'station') console.log(`property ${property.name}=${property.value}`);
  }
  for (const test of suite.testcase ?? []) {
    const results = [
      ...(test.failure ?? []).map((f) => `failure:${f.message}`),
      ...(test.skipped ?? []).map((s) => `skipped:${s.message}`),
    ];
    console.log(`case ${test.classname} | ${test.name} | ${results.join(',') || 'pass'}`);
  }
}
