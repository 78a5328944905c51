// SPDX-License-Identifier: BSD-2-Clause-Patent
/*
 * Auxiliary display interface of integrated graphics on the root bus. Nothing in
 * it depends on the board, so the driver leaves it as it is.
 */
DefinitionBlock ("", "SSDT", 2, "DFEATR", "CDFAAIG1", 0x00001000)
{
    External (\_SB.PCI0, DeviceObj)
    Scope (\_SB.PCI0)
    {
        Device (AIG1)
        {
            Name (_ADR, 0x00010000)
            Name (AIGV, 0x02)
            Method (AIGQ, 0, NotSerialized)
            {
                Return (AIGV)
            }
        }
    }
}
