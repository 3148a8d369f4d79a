// The chip's peripheral clock gates. Values 0..28, 29..55 and 56..78 are
// gates of the SoC clock controller (three enable registers, each with a set
// and a clear register); 79..106 are gates of the ULP clock controller (one
// enable register). quor_hal_bus_enable turns a gate on; enabling a gate
// that is on, or disabling one that is off, is a failed check.
#pragma once

#include <stdint.h>

enum QuorHalBus : uint8_t {
  // SoC clock enable register 1
  QuorHalBusUSART1_PCLK = 0,
  QuorHalBusUSART1_SCLK = 1,
  QuorHalBusUSART2_PCLK = 2,
  QuorHalBusUSART2_SCLK = 3,
  QuorHalBusCT_CLK = 4,
  QuorHalBusCT_PCLK = 5,
  QuorHalBusICACHE_CLK = 6,
  QuorHalBusICACHE_CLK_2X = 7,
  QuorHalBusRPDMA_HCLK = 8,
  QuorHalBusSOC_PLL_SPI_CLK = 9,
  QuorHalBusIID_CLK = 10,
  QuorHalBusSDIO_SYS_HCLK = 11,
  QuorHalBusCRC_CLK = 12,
  QuorHalBusM4SS_UM_CLK_STATIC = 13,
  QuorHalBusETH_HCLK = 14,
  QuorHalBusHWRNG_PCLK = 15,
  QuorHalBusGNSS_MEM_CLK = 16,
  QuorHalBusCCI_PCLK = 17,
  QuorHalBusCCI_HCLK = 18,
  QuorHalBusCCI_CLK = 19,
  QuorHalBusMASK_HOST_CLK = 20,
  QuorHalBusMASK_HOST_CLK_WAIT = 21,
  QuorHalBusROM_CLK = 22,
  QuorHalBusQSPI_CLK = 23,
  QuorHalBusQSPI_HCLK = 24,
  QuorHalBusQSPI2_CLK = 25,
  QuorHalBusQSPI2_HCLK = 26,
  QuorHalBusPLL_CLK_DIV = 27,
  QuorHalBusEFUSE_PCLK = 28,
  // SoC clock enable register 2
  QuorHalBusSD_MEM_CLK = 29,
  QuorHalBusCPU_CLK = 30,
  QuorHalBusSDIO_SYS_CLK = 31,
  QuorHalBusM4_CORE_CLK = 32,
  QuorHalBusSSI_MST_HCLK = 33,
  QuorHalBusSSI_MST_SCLK = 34,
  QuorHalBusARM_CLK = 35,
  QuorHalBusSSI_SLV_HCLK = 36,
  QuorHalBusSSI_SLV_SCLK = 37,
  QuorHalBusUDMA_HCLK = 38,
  QuorHalBusUDMA_CLK = 39,
  QuorHalBusI2C_CLK = 40,
  QuorHalBusI2C_2_CLK = 41,
  QuorHalBusGSPI_M1_HCLK = 42,
  QuorHalBusVAD_CLK = 43,
  QuorHalBusI2SM_INTF_SCLK = 44,
  QuorHalBusMCPWM_PCLK = 45,
  QuorHalBusQEI_PCLK = 46,
  QuorHalBusGPDMA_HCLK = 47,
  QuorHalBusEGPIO_CLK = 48,
  QuorHalBusEGPIO_PCLK = 49,
  QuorHalBusSCT_CLK = 50,
  QuorHalBusSCT_PCLK = 51,
  QuorHalBusEFUSE_CLK = 52,
  QuorHalBusICACHE_ENABLE = 53,
  QuorHalBusSEMAPHORE_CLK = 54,
  QuorHalBusTOUCH_SENSOR_PCLK = 55,
  // SoC clock enable register 3
  QuorHalBusULPSS_CLK = 56,
  QuorHalBusIR_PCLK = 57,
  QuorHalBusIR_CLK = 58,
  QuorHalBusSYSRTC_PCLK = 59,
  QuorHalBusSYSRTC_CLK = 60,
  QuorHalBusPUF_CLK = 61,
  QuorHalBusI2S_CLK = 62,
  QuorHalBusTSENSOR_CLK = 63,
  QuorHalBusAUX_PCLK = 64,
  QuorHalBusAUX_CLK = 65,
  QuorHalBusCT_SYNC_CLK = 66,
  QuorHalBusSSI_SLV_CLK = 67,
  QuorHalBusRMII_SOFT_RESET = 68,
  QuorHalBusHASH_CLK = 69,
  QuorHalBusECDH_CLK = 70,
  QuorHalBusAES_CLK = 71,
  QuorHalBusSIO_CLK = 72,
  QuorHalBusSIO_PCLK = 73,
  QuorHalBusTIMER_CLK = 74,
  QuorHalBusTIMER_PCLK = 75,
  QuorHalBusWDT_CLK = 76,
  QuorHalBusReserved77 = 77,
  QuorHalBusReserved78 = 78,
  // ULP clock enable register
  QuorHalBusUlpSCLK_UART = 79,
  QuorHalBusUlpPCLK_UART = 80,
  QuorHalBusUlpEGPIO_CLK_EN = 81,
  QuorHalBusUlpI2C = 82,
  QuorHalBusUlpSSI = 83,
  QuorHalBusUlpI2S = 84,
  QuorHalBusUlpIR = 85,
  QuorHalBusUlpADC = 86,
  QuorHalBusUlpDAC = 87,
  QuorHalBusUlpTimer = 88,
  QuorHalBusUlpUDMA = 89,
  QuorHalBusUlpVAD = 90,
  QuorHalBusUlpFIM = 91,
  QuorHalBusUlpAUX = 92,
  QuorHalBusUlpTouch = 93,
  QuorHalBusUlpRTC = 94,
  QuorHalBusUlpWDT = 95,
  QuorHalBusUlpSysRTC = 96,
  QuorHalBusUlpSSI_SCLK = 97,
  QuorHalBusUlpI2S_SCLK = 98,
  QuorHalBusUlpIR_SCLK = 99,
  QuorHalBusUlpUDMA_HCLK = 100,
  QuorHalBusUlpVAD_SCLK = 101,
  QuorHalBusUlpFIM_SCLK = 102,
  QuorHalBusUlpAUX_SCLK = 103,
  QuorHalBusUlpTouch_SCLK = 104,
  QuorHalBusUlpReserved105 = 105,
  QuorHalBusUlpPCM = 106,
  QuorHalBusMAX = 107,
};

// Which enable register a gate belongs to (0..2: SoC, 3: ULP) and its bit
// mask there; a mask of 0 marks a value with no gate (ignored).
struct QuorHalBusGate {
  uint8_t group;
  uint32_t mask;
};
extern const QuorHalBusGate quor_hal_bus[QuorHalBusMAX];

void quor_hal_bus_init_early();
void quor_hal_bus_enable(QuorHalBus bus);
void quor_hal_bus_disable(QuorHalBus bus);
// Whether the gate is on now.
bool quor_hal_bus_is_enabled(QuorHalBus bus);
